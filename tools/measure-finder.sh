#!/usr/bin/env bash
# Measures the sound finder on the speech corpus of tests/corpus/: every
# word at every level in every background, at 48 and 44.1 kHz as a
# microphone gives it, recorded through Record from a WAV file with the host
# sound driver, found with F, against the word's true edges; then the played
# word against the input. Prints the tables that README.md and docs/sound.md
# quote, and one by level. Needs espeak-ng, sox and (for their lines of the
# corpus) festival with festvox-kallpc16k and klettres-data.
#   tools/measure-finder.sh                       # peaks -6, -18, -30, -40 dBFS; 3600 and 8000 bytes/s; sensitivities 1, 5, 9
#   tools/measure-finder.sh --levels -18 --rates 1000,20000 --sensitivities 1,2,3,4,5,6,7,8,9
#   tools/measure-finder.sh --verbose             # one line a word as well
#   tools/measure-finder.sh --clip-rates          # each clip at its own rate (16-44.1 kHz)
#   tools/measure-finder.sh --untrimmed           # the people's recordings alone, with their own room noise
#   tools/measure-finder.sh --leads 0,100,250,500,1000   # recordings as they come: the word after 0-1000 ms of its background
#   tools/measure-finder.sh --held-out --leads 0,100,250,500,1000   # the same on the voices kept out of the tuning
set -euo pipefail
cd "$(dirname "$0")/.."
cmake --preset default > /dev/null
cmake --build --preset default -j "${MURMEX_JOBS:-$(nproc)}" --target finder_measure > /dev/null
exec ./build/default/tests/finder_measure --audio "$@"
