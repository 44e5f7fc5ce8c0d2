#!/usr/bin/env bash
# murplay on a terminal and in a script: its standard output byte for byte,
# code page 437 text as UTF-8 only on a UTF-8 terminal, and a /P that reads
# one byte of a piped standard input or takes its end as the key.
source "$(dirname "$0")/lib.sh"
cd "$WORK"
export MURMEX_SOUND=silence SDL_AUDIODRIVER=dummy LC_ALL=C

# A .MUR file: description (NUL, FAh fill to 78, NUL, 00h), speed 3600, count, samples.
make_mur() {  # name description count samples
    local name=$1 desc=$2 count=$3 samples=$4
    {
        printf '%b' "$desc"
        printf '\0'
        local used=$(printf '%b' "$desc" | wc -c)
        for ((i = used + 1; i < 78; i++)); do printf '\xfa'; done
        printf '\0\0'
        printf '\x10\x0e'  # 3600
        printf "\\x$(printf %02x $((count & 255)))\\x$(printf %02x $(((count >> 8) & 255)))\\x$(printf %02x $(((count >> 16) & 255)))\\x00"
        head -c "$samples" /dev/zero | tr '\0' '\125'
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
echo "player: texts, /P in scripts and on terminals as expected"
