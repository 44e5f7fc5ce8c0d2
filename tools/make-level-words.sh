#!/usr/bin/env bash
# Makes the words of tests/corpus/level_words.tsv (the played word's
# intelligibility table in README.md and docs/sound.md) as OUTDIR/tuned-NN.wav
# and OUTDIR/unseen-NN.wav, numbered within each set in the file's order, and
# OUTDIR/words.tsv listing them (file, set, engine, voice, text).
#   tools/make-level-words.sh OUTDIR
# A klettres line is one utterance: its recordings (folder/name under
# /usr/share/klettres/LANG/), each high-passed at 30 Hz, peak-normalised and
# trimmed as tests/corpus/make_corpus.sh makes a clip, joined with 0.15 s of
# digital quiet between them. espeak-ng (at its default speed) and festival
# lines are spoken, normalised and trimmed as make_corpus.sh does. Each keeps
# its own rate and channels (klettres-data's are mostly 44.1 kHz stereo). sox runs
# repeatable (-R), so the words come out the same every time. Lines whose
# engine is missing are left out (one note on stderr); their numbers stay
# unused, so a word keeps its name.
set -euo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)
out=${1:?usage: make-level-words.sh OUTDIR}
mkdir -p "$out"
: > "$out/words.tsv"
have() { command -v "$1" > /dev/null 2>&1; }
have sox || { echo "make-level-words.sh: sox is needed" >&2; exit 1; }
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
# What make_corpus.sh does to a clip: peak-normalised to -3 dBFS, trimmed to
# where it first and last stands 40 dB under that, with 5 ms fades.
clip() {
    sox -R "$1" "$work/norm.wav" gain -n -3
    sox -R "$work/norm.wav" "$work/trim.wav" silence 1 0.005 -40d reverse silence 1 0.005 -40d reverse
    sox -R "$work/trim.wav" -b 16 "$2" fade 0.005 -0 0.005
}
missing=""
tuned=0
unseen=0
while IFS= read -r line; do
    [[ -z "$line" || "$line" == \#* ]] && continue
    read -r set engine voice text <<< "$line"
    case "$set" in
    tuned) tuned=$((tuned + 1)); n=$tuned ;;
    unseen) unseen=$((unseen + 1)); n=$unseen ;;
    *) echo "make-level-words.sh: unknown set $set" >&2; exit 1 ;;
    esac
    file=$(printf '%s-%02d.wav' "$set" "$n")
    case "$engine" in
    espeak)
        have espeak-ng || { missing+=" espeak-ng"; continue; }
        espeak-ng -v "$voice" -w "$work/raw.wav" "$text" 2> /dev/null
        clip "$work/raw.wav" "$out/$file"
        ;;
    festival)
        have text2wave || { missing+=" festival"; continue; }
        printf '%s\n' "$text" | text2wave -eval "(voice_$voice)" -o "$work/raw.wav" 2> /dev/null
        clip "$work/raw.wav" "$out/$file"
        ;;
    klettres)
        parts=()
        IFS=, read -r -a names <<< "$text"
        ok=1
        for i in "${!names[@]}"; do
            recording=/usr/share/klettres/$voice/${names[$i]}.ogg
            [ -f "$recording" ] || { ok=0; break; }
            # Without the recording's own DC, which would step out of the
            # quiet at the part's edges.
            sox -R "$recording" "$work/raw.wav" highpass 30
            clip "$work/raw.wav" "$work/part-$i.wav"
            # A language's recordings mostly share a rate and channels; one
            # that does not is made like the first, so that they join.
            if ((i > 0)); then
                sox -R "$work/part-$i.wav" -c "$(soxi -c "$work/part-0.wav")" -r "$(soxi -r "$work/part-0.wav")" "$work/like.wav"
                mv "$work/like.wav" "$work/part-$i.wav"
            fi
            ((i > 0)) && parts+=("$work/gap.wav")
            parts+=("$work/part-$i.wav")
        done
        ((ok)) || { missing+=" klettres-data"; continue; }
        # Digital quiet: no dither.
        sox -R -D -n -b 16 -c "$(soxi -c "$work/part-0.wav")" -r "$(soxi -r "$work/part-0.wav")" "$work/gap.wav" trim 0 0.15
        sox -R "${parts[@]}" -b 16 "$out/$file"
        ;;
    *)
        echo "make-level-words.sh: unknown engine $engine" >&2
        exit 1
        ;;
    esac
    printf '%s\t%s\t%s\t%s\t%s\n' "$file" "$set" "$engine" "$voice" "$text" >> "$out/words.tsv"
done < "$here/tests/corpus/level_words.tsv"
if [ -n "$missing" ]; then
    echo "make-level-words.sh: left out the lines of$(tr ' ' '\n' <<< "$missing" | sort -u | tr '\n' ' ')(not installed)" >&2
fi
