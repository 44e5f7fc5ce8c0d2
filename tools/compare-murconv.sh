#!/usr/bin/env bash
# Converts one set of inputs with two murconv binaries and compares every
# output byte for byte: a change meant to make murconv faster must leave
# what it writes as it was. Audio at several rates, channel counts and
# lengths (tones, noise, silence, speech from espeak-ng and klettres-data)
# to .MUR and .BIN at several speeds, with and without --find; those .MUR
# files to WAV, RF64 and FLAC at several rates; from standard input and
# into pipes as well as between files.
#   tools/compare-murconv.sh OLD_MURCONV NEW_MURCONV
# Prints one line per differing output and a summary; exits 1 when any
# output differs or either binary fails where the other does not.
set -uo pipefail

if (($# != 2)); then
    echo "usage: $0 OLD_MURCONV NEW_MURCONV" >&2
    exit 2
fi
old=$(realpath "$1")
new=$(realpath "$2")
for tool in sox cmp; do
    command -v "$tool" >/dev/null || { echo "$0: needs $tool" >&2; exit 2; }
done

work=$(mktemp -d /tmp/mcmp-XXXXXX)
trap 'rm -rf "$work"' EXIT
mkdir -p "$work/in" "$work/old" "$work/new"

# The inputs.
synth() {  # NAME RATE CHANNELS SECONDS SYNTH-ARGS...
    local name=$1 rate=$2 channels=$3 seconds=$4
    shift 4
    sox -n -r "$rate" -c "$channels" -b 16 "$work/in/$name.wav" synth "$seconds" "$@" 2>/dev/null
}
synth tone8k 8000 1 1 sine 440 vol 0.5
synth sweep22k 22050 1 3 sine 100-3000 vol 0.7
synth noise44k2 44100 2 2 whitenoise vol 0.3
synth pulses48k 48000 1 4 square 3 vol 0.6 sine 300 vol 0.5
synth short48k 48000 1 0.05 sine 1000
synth long48k 48000 1 20 pinknoise vol 0.1 tremolo 2 90
synth quiet96k 96000 1 1.5 sine 220 vol 0.001
synth silence16k 16000 1 1 sine 0 vol 0
synth loud32k 32000 6 1 sine 150 vol 1.0
sox -n -r 11025 -c 1 -b 8 "$work/in/bits8.wav" synth 2 sine 500 vol 0.4 2>/dev/null
sox -n -r 48000 -c 1 -e floating-point -b 32 "$work/in/float48k.wav" synth 2 sine 700 vol 0.9 2>/dev/null
if command -v espeak-ng >/dev/null; then
    espeak-ng -w "$work/in/words.wav" "one two three, a quiet sentence and a pause" 2>/dev/null
    sox "$work/in/words.wav" -r 44100 -c 2 "$work/in/words44k2.wav" pad 0.7 1.1 2>/dev/null
fi
# A few spoken words, when klettres-data is installed (OGG: libsndfile's path).
n=0
for f in /usr/share/klettres/en/alpha/*.ogg /usr/share/klettres/de/syllab/*.ogg; do
    [ -f "$f" ] || continue
    cp "$f" "$work/in/klettres$n.ogg"
    n=$((n + 1))
    ((n < 3)) || break
done

fails=0 compared=0 refused=0
# Runs one conversion with both binaries: ARGS with @IN@ for the input and
# @OUT@ for the output; MODE file (the output a file), in (the input on
# standard input), out (the output into a pipe) or both.
run() {
    local mode=$1 input=$2 out=$3
    shift 3
    local which
    for which in old new; do
        local bin=${!which} dest="$work/$which/$out" args=()
        local a
        for a in "$@"; do
            a=${a//@IN@/$input}
            a=${a//@OUT@/$dest}
            args+=("$a")
        done
        case $mode in
            file) "$bin" -q -f "${args[@]}" ;;
            in) "$bin" -q -f "${args[@]}" < "$input" ;;
            out) "$bin" -q -f "${args[@]}" | cat > "$dest" ;;
            both) cat "$input" | "$bin" -q -f "${args[@]}" | cat > "$dest" ;;
        esac >/dev/null 2>"$work/$which/$out.err"
        echo $? > "$work/$which/$out.rc"
    done
    compared=$((compared + 1))
    [ "$(cat "$work/new/$out.rc")" = 0 ] || refused=$((refused + 1))
    if ! cmp -s "$work/old/$out.rc" "$work/new/$out.rc"; then
        echo "DIFFERS (exit status $(cat "$work/old/$out.rc") / $(cat "$work/new/$out.rc")): $out: $*"
        fails=$((fails + 1))
    elif [ -f "$work/old/$out" ] || [ -f "$work/new/$out" ]; then
        if ! cmp -s "$work/old/$out" "$work/new/$out"; then
            echo "DIFFERS: $out: $*"
            fails=$((fails + 1))
        fi
    fi
}

i=0
for input in "$work"/in/*; do
    base=$(basename "$input")
    for speed in 1000 3600 8000 20000; do
        i=$((i + 1))
        run file "$input" "M$i.MUR" -r "$speed" "@IN@" "@OUT@"
        run file "$input" "F$i.MUR" -r "$speed" --find "@IN@" "@OUT@"
    done
    i=$((i + 1))
    run file "$input" "S$i.BIN" --find --start-sensitivity=2 --end-sensitivity=8 "@IN@" "@OUT@"
    i=$((i + 1))
    run in "$input" "P$i.MUR" -r 3600 - "@OUT@"
    run both "$input" "Q$i.MUR" --to mur -r 5000 - -
    run out "$input" "R$i.BIN" --to bin --find "@IN@" -
done

# The .MUR files the old binary made, back to audio (the same inputs for both).
for mur in "$work"/old/M*.MUR; do
    [ -s "$mur" ] || continue
    cp "$mur" "$work/in/$(basename "$mur")"
done
for mur in "$work"/in/M*.MUR; do
    base=$(basename "$mur" .MUR)
    for rate in 8000 22050 44100 48000 96000; do
        run file "$mur" "$base-$rate.wav" -s "$rate" "@IN@" "@OUT@"
        run out "$mur" "$base-$rate-pipe.wav" -s "$rate" --to wav "@IN@" -
    done
    run both "$mur" "$base-both.wav" --from mur --to wav - -
    run file "$mur" "$base.flac" -s 44100 "@IN@" "@OUT@"
    run file "$mur" "$base.BIN" "@IN@" "@OUT@"
done
# A .MUR whose header promises more than it holds, into a pipe (the end in silence).
for mur in "$work"/in/M*.MUR; do
    size=$(stat -c %s "$mur")
    ((size > 1000)) || continue
    head -c $((size - 777)) "$mur" > "$work/in/cut.MUR"
    run out "$work/in/cut.MUR" "cut-pipe.wav" --to wav "@IN@" -
    run file "$work/in/cut.MUR" "cut.wav" "@IN@" "@OUT@"
    break
done

echo "$compared conversions compared ($refused refused by both), $fails differ"
((fails == 0))
