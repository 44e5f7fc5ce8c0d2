#!/usr/bin/env bash
# murplay on a terminal and in a script: its standard output byte for byte as
# DOS text (MURMEX_DOS_TEXT=1), the same text as UTF-8 with LF line ends
# otherwise, no control byte from a description, a /P that reads one byte of
# a piped standard input or takes its end as the key, and the WAV on standard
# output.
source "$(dirname "$0")/lib.sh"
cd "$WORK"
export MURMEX_SOUND=silence SDL_AUDIODRIVER=dummy LC_ALL=C MURMEX_DOS_TEXT=1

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

# A name not found: its ERROR line, and exit status 1.
status=0
"$MURPLAY" A NONE /D B >out1 </dev/null || status=$?
[ "$status" = 1 ] || fail "a name not found: exit $status"
check "${title}Loading: A.MUR "$'\r\nERROR: File NONE.MUR not found\r\nB.MUR Caf\x82 \xb0\r\n\r\n' out1 "names and /D"

# /P in a script: one byte of the pipe is the key, its end counts as one.
printf 'xy' | "$MURPLAY" A /P B >out2 || fail "exit $?"
check "${title}Loading: A.MUR Press a key to continue"$'\r\nB.MUR \r\n' out2 "/P with a piped key"
timeout 10 "$MURPLAY" /P /P A >out3 </dev/null || fail "/P at the end of input: exit $?"
check "${title}Loading: Press a key to continue"$'\r\nPress a key to continue\r\nA.MUR \r\n' out3 "/P at the end of input"

# Without MURMEX_DOS_TEXT the same text comes as UTF-8 with LF line ends, in
# a pipe and in a file alike: code page 437 read as such, CR LF as LF.
{ status=0; MURMEX_DOS_TEXT= "$MURPLAY" A NONE /D B </dev/null || status=$?; echo $status >status; } | cat >utf1
[ "$(cat status)" = 1 ] || fail "UTF-8 in a pipe: exit $(cat status)"
iconv -f CP437 -t UTF-8 out1 | sed 's/\r$//' >want1
cmp -s want1 utf1 || fail "UTF-8 in a pipe: $(od -c utf1 | head -n 8)"
grep -q $'Caf\xc3\xa9 \xe2\x96\x91' utf1 || fail "UTF-8: no Caf\u00e9 \u2591 in $(od -c utf1 | head -n 8)"
status=0
MURMEX_DOS_TEXT= "$MURPLAY" A NONE /D B </dev/null >utf2 || status=$?
[ "$status" = 1 ] || fail "UTF-8 in a file: exit $status"
cmp -s want1 utf2 || fail "UTF-8 in a file: $(od -c utf2 | head -n 8)"

# A description that holds every control byte and escape sequences that
# would retitle, clear and recolour a terminal: as UTF-8 no control byte but
# the line end comes out; as DOS text into a file, the bytes themselves.
controls=""
for ((c = 1; c < 32; c++)); do controls+="\\x$(printf %02x $c)"; done
make_mur E.MUR '\x1b]0;owned\x07\x1b[2J\x1b[31m'"$controls"'\x9b2J\x9d0;t\x9c' 10 10
tr -d '\n' <E.MUR | head -c 60 | grep -q $'\x1b\\]0;owned' || fail "E.MUR lacks its escape sequences"
MURMEX_DOS_TEXT= "$MURPLAY" /D E </dev/null >ctl-utf || fail "controls, UTF-8: exit $?"
"$MURPLAY" /D E </dev/null >ctl-dos || fail "controls, DOS text: exit $?"
LC_ALL=C grep -q $'E.MUR \xe2\x86\x90]0;owned\xe2\x80\xa2\xe2\x86\x90\\[2J' ctl-utf ||
    fail "controls, UTF-8: $(od -c ctl-utf | head -n 8)"
[ "$(tr -d '\n\040-\377' <ctl-utf | wc -c)" = 0 ] || fail "controls, UTF-8: a control byte in $(od -c ctl-utf)"
want_dos="${title}Loading: E.MUR "$(printf '%b' '\x1b]0;owned\x07\x1b[2J\x1b[31m'"$controls"'\x9b2J\x9d0;t\x9c')$'\r\n\r\n'
cmp -s <(printf '%s' "$want_dos") ctl-dos || fail "controls, DOS text: not the bytes themselves: $(od -c ctl-dos | head -n 12)"

# On a terminal too: UTF-8 whatever the locale says, and no ESC of ours; as
# DOS text, the control bytes as glyphs all the same (the pty test checks
# every byte).
if command -v script >/dev/null; then
    for locale in C.UTF-8 C; do
        LANG=$locale LC_ALL=$locale MURMEX_DOS_TEXT= timeout 10 script -qec "$MURPLAY /D B E" /dev/null \
            </dev/null >tty
        grep -q $'Caf\xc3\xa9 \xe2\x96\x91' tty || fail "terminal, $locale: $(od -c tty | head -n 8)"
        ! grep -q $'\x1b' tty || fail "terminal, $locale: an ESC reached it: $(od -c tty | head -n 12)"
    done
    timeout 10 script -qec "$MURPLAY /D B E" /dev/null </dev/null >tty
    ! grep -q $'[\x1b\x07\x9b\x9d]' tty || fail "terminal, DOS text: a control byte reached it: $(od -c tty | head -n 12)"
    grep -q $'Caf\xc3\xa9 \xb0' tty || fail "terminal, DOS text: $(od -c tty | head -n 8)"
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

# MURMEX_SOUND_OUT=-: the WAV on standard output, whole, in a pipe and in a
# file; the text on standard error.
for to in pipe file; do
    rm -f stdout.wav
    if [ $to = pipe ]; then
        MURMEX_SOUND_UNPACED=1 MURMEX_SOUND_OUT=- MURMEX_DOS_TEXT= "$MURPLAY" A B C </dev/null 2>text-$to |
            cat >stdout.wav || fail "WAV in a $to: exit $?"
    else
        MURMEX_SOUND_UNPACED=1 MURMEX_SOUND_OUT=- MURMEX_DOS_TEXT= "$MURPLAY" A B C </dev/null 2>text-$to \
            >stdout.wav || fail "WAV in a $to: exit $?"
    fi
    [ "$(cat text-$to)" = "$(printf 'Murplay - plays .MUR sound files\n\nLoading: A.MUR B.MUR C.MUR \n')" ] ||
        fail "WAV in a $to: the text on stderr is $(od -c text-$to | head)"
    cmp -s stdout.wav "$WORK/played.wav" || fail "WAV in a $to differs from the WAV written to a file"
    [ "$(soxi -s stdout.wav)" = "$samples" ] || fail "WAV in a $to: $(soxi stdout.wav 2>&1)"
    bytes=$(stat -c %s stdout.wav)
    [ "$(od -An -tu4 -j4 -N4 stdout.wav | tr -d ' ')" = $((bytes - 8)) ] || fail "WAV in a $to: RIFF size"
    [ "$(od -An -tu4 -j40 -N4 stdout.wav | tr -d ' ')" = $((bytes - 44)) ] || fail "WAV in a $to: data size"
done
# A terminal is no place for sound: one line, and the text as usual.
if command -v script >/dev/null; then
    status=0
    MURMEX_SOUND_UNPACED=1 MURMEX_SOUND_OUT=- timeout 10 script -qec "$MURPLAY A" /dev/null </dev/null >tty || status=$?
    [ "$status" = 1 ] || fail "WAV to a terminal: exit $status, not 1 for the sound not written"
    grep -q 'standard output is a terminal, not a sound file; playing silence' tty || fail "WAV to a terminal: $(cat tty)"
    ! grep -q RIFF tty || fail "WAV to a terminal: the WAV came out"
fi

# Paced, murplay returns only once its last sample has been heard: 1 s here.
make_mur S.MUR 'One second' 3600 3600
start=$(date +%s%N)
MURMEX_SOUND=silence "$MURPLAY" S >/dev/null </dev/null
elapsed_ms=$((($(date +%s%N) - start) / 1000000))
((elapsed_ms >= 980)) || fail "returned after ${elapsed_ms} ms, before its 1000 ms of sound"

echo "player: texts as DOS text and UTF-8, control bytes, /P, terminals, trace, WAV length and on stdout, and the wait for the last sample as expected"
