#!/usr/bin/env bash
# murplay on a terminal and in a script: its standard output byte for byte,
# code page 437 text as UTF-8 only on a UTF-8 terminal, and a /P that reads
# one byte of a piped standard input or takes its end as the key.
source "$(dirname "$0")/lib.sh"
cd "$WORK"
export MURMEX_SOUND=silence SDL_AUDIODRIVER=dummy LC_ALL=C

# A .MUR file: description (NUL, FAh fill to 78, NUL, 00h), speed 3600, count, samples.
make_mur() {  # name description count samples [speed [fill byte, octal]]
    local name=$1 desc=$2 count=$3 samples=$4 speed=${5:-3600} fill=${6:-125}
    {
        printf '%b' "$desc"
        printf '\0'
        local used=$(printf '%b' "$desc" | wc -c)
        for ((i = used + 1; i < 78; i++)); do printf '\xfa'; done
        printf '\0\0'
        printf "\\x$(printf %02x $((speed & 255)))\\x$(printf %02x $((speed >> 8)))"
        printf "\\x$(printf %02x $((count & 255)))\\x$(printf %02x $(((count >> 8) & 255)))\\x$(printf %02x $(((count >> 16) & 255)))\\x00"
        head -c "$samples" /dev/zero | tr '\0' "\\$fill"
    } >"$name"
}
make_mur A.MUR 'First' 100 100
make_mur B.MUR 'Caf\x82 \xb0' 20000 20000

title=$'Murplay - plays .MUR sound files\r\n\n'
check() {  # expected-text file-with-output what
    cmp -s <(printf '%s' "$1") "$2" || fail "$3: got $(od -c "$2" | head -n 8)"
}

"$MURPLAY" >out0 </dev/null || fail "no arguments: exit $?"
check "${title}Loading: "$'\r\n' out0 "no arguments"

"$MURPLAY" A NONE /D B >out1 </dev/null || fail "exit $?"
check "${title}Loading: A.MUR "$'\r\nERROR: File NONE.MUR not found\r\nB.MUR Caf\x82 \xb0\r\n\r\n' out1 "names and /D"

# /P in a script: one byte of the pipe is the key, its end counts as one.
printf 'xy' | "$MURPLAY" A /P B >out2 || fail "exit $?"
check "${title}Loading: A.MUR Press a key to continue"$'\r\nB.MUR \r\n' out2 "/P with a piped key"
timeout 10 "$MURPLAY" /P /P A >out3 </dev/null || fail "/P at the end of input: exit $?"
check "${title}Loading: Press a key to continue"$'\r\nPress a key to continue\r\nA.MUR \r\n' out3 "/P at the end of input"

# On a UTF-8 terminal the code page 437 bytes are written as UTF-8.
if command -v script >/dev/null; then
    LANG=C.UTF-8 LC_ALL=C.UTF-8 timeout 10 script -qec "$MURPLAY /D B" /dev/null </dev/null >tty1
    grep -q $'Caf\xc3\xa9 \xe2\x96\x91' tty1 || fail "UTF-8 terminal: $(od -c tty1 | head -n 8)"
    LANG=C LC_ALL=C timeout 10 script -qec "$MURPLAY /D B" /dev/null </dev/null >tty2
    grep -q $'Caf\x82 \xb0' tty2 || fail "ASCII terminal: $(od -c tty2 | head -n 8)"
fi

# The trace shows every call: pieces of 16384, each file's TimingValue and AL,
# the nodes back to back from 3000:0000, and the bytes played (FNV-1a).
fnv() {  # count byte: the trace hash of `count` bytes of `byte`
    local h=-3750763034362895579 i
    for ((i = 0; i < $1; i++)); do h=$(((h ^ $2) * 1099511628211)); done
    printf '%016x' "$h"
}
make_mur C.MUR 'Third' 800 800 8000 252   # 0xAA at 8000 bytes per second
unset MURMEX_SOUND
MURMEX_SOUND_UNPACED=1 MURMEX_SOUND_OUT=$WORK/played.wav MURMEX_SOUND_TRACE=$WORK/trace \
    "$MURPLAY" A B C >out4 </dev/null || fail "trace run: exit $?"
check "${title}Loading: A.MUR B.MUR C.MUR "$'\r\n' out4 "trace run"
h100=$(fnv 100 85) h16k=$(fnv 16384 85) h3616=$(fnv 3616 85) h800=$(fnv 800 170)
expected="play AH=01 AL=03 BX=00A6 CX=0064 linear=3005A hash=$h100
play AH=01 AL=03 BX=00A6 CX=4000 linear=30118 hash=$h16k
play AH=01 AL=03 BX=00A6 CX=0E20 linear=34118 hash=$h3616
play AH=01 AL=03 BX=004A CX=0320 linear=34F92 hash=$h800"
[ "$(cat "$WORK/trace")" = "$expected" ] || fail "trace: $(cat "$WORK/trace") expected $expected"

# The WAV lasts as long as the samples at their speeds: 20100 / 3600 + 800 / 8000 s.
command -v soxi >/dev/null || fail "soxi (sox) is needed"
samples=$(soxi -s "$WORK/played.wav") rate=$(soxi -r "$WORK/played.wav")
want=$(((20100 * rate / 3600) + (800 * rate / 8000)))
diff=$((samples - want))
((diff < 0)) && diff=$((-diff))
((diff <= rate / 100)) || fail "WAV holds $samples samples at $rate Hz, expected about $want"

# Paced, murplay returns only once its last sample has been heard: 1 s here.
make_mur S.MUR 'One second' 3600 3600
start=$(date +%s%N)
MURMEX_SOUND=silence "$MURPLAY" S >/dev/null </dev/null
elapsed_ms=$((($(date +%s%N) - start) / 1000000))
((elapsed_ms >= 980)) || fail "returned after ${elapsed_ms} ms, before its 1000 ms of sound"

echo "player: texts, /P, terminals, trace, WAV length and the wait for the last sample as expected"
