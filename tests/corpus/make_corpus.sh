#!/usr/bin/env bash
# Makes the sound finder's speech corpus: every line of words.tsv spoken by
# espeak-ng or festival, peak-normalised to -3 dBFS, as OUTDIR/NN-name.wav,
# and OUTDIR/clips.tsv listing them (file, engine, voice, text).
#   tests/corpus/make_corpus.sh OUTDIR
# Lines whose engine is missing are left out (one note on stderr).
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
out=${1:?usage: make_corpus.sh OUTDIR}
mkdir -p "$out"
: > "$out/clips.tsv"
have() { command -v "$1" > /dev/null 2>&1; }
have sox || { echo "make_corpus.sh: sox is needed" >&2; exit 1; }
missing=""
n=0
while IFS= read -r line; do
    [[ -z "$line" || "$line" == \#* ]] && continue
    read -r engine voice wpm text <<< "$line"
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
    *)
        echo "make_corpus.sh: unknown engine $engine" >&2
        exit 1
        ;;
    esac
    sox "$raw" -b 16 "$out/$file" gain -n -3
    rm -f "$raw"
    printf '%s\t%s\t%s\t%s\n' "$file" "$engine" "$voice" "$text" >> "$out/clips.tsv"
done < "$here/words.tsv"
if [ -n "$missing" ]; then
    echo "make_corpus.sh: left out the lines of$(tr ' ' '\n' <<< "$missing" | sort -u | tr '\n' ' ')(not installed)" >&2
fi
