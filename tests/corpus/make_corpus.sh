#!/usr/bin/env bash
# Makes the sound finder's speech corpus: every line of words.tsv spoken by
# espeak-ng or festival, or recorded by people (klettres-data's letters and
# syllables, Ogg Vorbis at 44.1 kHz), peak-normalised to -3 dBFS, as
# OUTDIR/NN-name.wav, and OUTDIR/clips.tsv listing them (file, engine,
# voice, text).
#   tests/corpus/make_corpus.sh OUTDIR
#   tests/corpus/make_corpus.sh OUTDIR --untrimmed   # only the people's recordings, with their own noise left in
#   tests/corpus/make_corpus.sh OUTDIR --held-out    # the lines of held_out.tsv in place of words.tsv
# Lines whose engine is missing are left out (one note on stderr). sox runs
# repeatable (-R: its dither from a fixed seed), so the corpus comes out the
# same every time.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
out=${1:?usage: make_corpus.sh OUTDIR [--untrimmed | --held-out]}
untrimmed=${2:-}
list=words.tsv
[[ "$untrimmed" == --held-out ]] && list=held_out.tsv
mkdir -p "$out"
: > "$out/clips.tsv"
have() { command -v "$1" > /dev/null 2>&1; }
have sox || { echo "make_corpus.sh: sox is needed" >&2; exit 1; }
missing=""
n=0
while IFS= read -r line; do
    [[ -z "$line" || "$line" == \#* ]] && continue
    read -r engine voice wpm text <<< "$line"
    [[ "$untrimmed" == --untrimmed && "$engine" != klettres ]] && continue
    n=$((n + 1))
    slug=$(printf '%s' "$voice-$text" | tr -c 'A-Za-z0-9-' '_' | cut -c1-40)
    file=$(printf '%02d-%s-%s.wav' "$n" "$engine" "$slug")
    raw="$out/raw-$file"
    case "$engine" in
    espeak)
        have espeak-ng || { missing+=" espeak-ng"; continue; }
        espeak-ng -v "$voice" -s "$wpm" -w "$raw" "$text" 2> /dev/null
        ;;
    festival)
        have text2wave || { missing+=" festival"; continue; }
        printf '%s\n' "$text" | text2wave -eval "(voice_$voice)" -o "$raw" 2> /dev/null
        ;;
    klettres)
        # The voice is the recording's folder, the text its name.
        recording=/usr/share/klettres/$voice/$text.ogg
        [ -f "$recording" ] || { missing+=" klettres-data"; continue; }
        # Without the recording's own DC, which would step out of the
        # background at the clip's edges.
        sox -R "$recording" "$raw" highpass 30
        ;;
    *)
        echo "make_corpus.sh: unknown engine $engine" >&2
        exit 1
        ;;
    esac
    # Peak-normalised, and without the recording's own noise before and
    # after the word (the scene lays its own background there; a room's
    # noise starting out of digital silence would be a sound of its own):
    # trimmed to where it first and last stands 37 dB under the peak (below
    # what a true edge needs), with
    # 5 ms fades.
    # Untrimmed, the clip keeps its room noise, which starts and stops
    # abruptly at the clip's ends, and its breaths and clicks.
    sox -R "$raw" "$out/norm-$file" gain -n -3
    if [[ "$untrimmed" == --untrimmed ]]; then
        sox -R "$out/norm-$file" -b 16 "$out/$file"
    else
        sox -R "$out/norm-$file" "$out/trim-$file" silence 1 0.005 -40d reverse silence 1 0.005 -40d reverse
        sox -R "$out/trim-$file" -b 16 "$out/$file" fade 0.005 -0 0.005
    fi
    rm -f "$out/norm-$file" "$out/trim-$file"
    rm -f "$raw"
    printf '%s\t%s\t%s\t%s\n' "$file" "$engine" "$voice" "$text" >> "$out/clips.tsv"
done < "$here/$list"
if [ -n "$missing" ]; then
    echo "make_corpus.sh: left out the lines of$(tr ' ' '\n' <<< "$missing" | sort -u | tr '\n' ' ')(not installed)" >&2
fi
