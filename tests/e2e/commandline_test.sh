#!/usr/bin/env bash
# The command lines as a desktop hands them over: --help and --version (and
# the manual pages saying the same), host paths for murplay and murmex from
# another directory, names that are not 8.3 names, and a command line too
# long for DOS.
source "$(dirname "$0")/lib.sh"
export MURMEX_SOUND=silence MURMEX_SOUND_UNPACED=1 LC_ALL=C MURMEX_DOS_TEXT=1  # murplay's own bytes
MAN=$E2E_DIR/../../docs

# ---- --help and --version -------------------------------------------------------
version=$(sed -n 's/^CMAKE_PROJECT_VERSION:STATIC=//p' "$BUILD/CMakeCache.txt")
[ -n "$version" ] || fail "no project version in $BUILD/CMakeCache.txt"
for program in murmex murplay; do
    # No display: murmex must answer without opening a window.
    out=$(env -u DISPLAY -u WAYLAND_DISPLAY "$BUILD/$program" --version </dev/null 2>"$WORK/err") ||
        fail "$program --version: exit $?"
    [ "$out" = "$program $version" ] || fail "$program --version printed '$out'"
    [ ! -s "$WORK/err" ] || fail "$program --version wrote to stderr: $(cat "$WORK/err")"
    env -u DISPLAY -u WAYLAND_DISPLAY "$BUILD/$program" --help </dev/null >"$WORK/help" 2>"$WORK/err" ||
        fail "$program --help: exit $?"
    head -n1 "$WORK/help" | grep -q "^Usage: $program " || fail "$program --help: $(head -n3 "$WORK/help")"
    [ ! -s "$WORK/err" ] || fail "$program --help wrote to stderr: $(cat "$WORK/err")"
    # One blank line between parts, never two.
    awk 'NR > 1 && last == "" && $0 == "" { twice = 1 } { last = $0 } END { exit twice }' "$WORK/help" ||
        fail "$program --help has two blank lines in a row"
    # The manual page and the help name the same variables, switches and
    # options (the page as text: no font changes, no escaped minus signs).
    sed 's/\\-/-/g; s/\\f[BIRP]//g' "$MAN/$program.1" >"$WORK/page"
    words() { grep -o 'MURMEX_[A-Z_]*\|--[a-z][a-z]*\|/[PD]\b' "$1" | sort -u; }
    [ "$(words "$WORK/help")" = "$(words "$WORK/page")" ] ||
        fail "$program --help and $program.1 differ: $(diff <(words "$WORK/help") <(words "$WORK/page") | tr '\n' ' ')"
done
# --kept and --list-devices answer without a window too, on standard output.
out=$(env -u DISPLAY -u WAYLAND_DISPLAY XDG_STATE_HOME="$WORK/nothing-kept" "$MURMEX" --kept </dev/null 2>"$WORK/err") ||
    fail "murmex --kept: exit $?"
[ "$out" = "No recordings not saved are kept in $WORK/nothing-kept/murmex." ] || fail "murmex --kept printed '$out'"
[ ! -s "$WORK/err" ] || fail "murmex --kept wrote to stderr: $(cat "$WORK/err")"
out=$(env -u DISPLAY -u WAYLAND_DISPLAY "$MURMEX" --list-devices </dev/null 2>"$WORK/err") ||
    fail "murmex --list-devices: exit $?: $(cat "$WORK/err")"
grep -q '^Input devices (--input NAME, MURMEX_AUDIO_IN_DEVICE), from ' <<<"$out" || fail "murmex --list-devices: $out"
status=0
env -u DISPLAY -u WAYLAND_DISPLAY "$MURMEX" --output "no such speakers" </dev/null >/dev/null 2>"$WORK/err" || status=$?
[ "$status" = 2 ] || fail "murmex --output with no such device: exit $status"
grep -q 'no sound output device is named "no such speakers"' "$WORK/err" || fail "murmex --output: $(cat "$WORK/err")"
# Among names too, -h and --help answer; an unknown option is refused with
# status 2; after --, or naming a host file, a word with '-' is a name.
(cd "$WORK" && "$MURPLAY" x -h </dev/null >out 2>err) || fail "murplay x -h: exit $?"
head -n1 "$WORK/out" | grep -q '^Usage: murplay ' || fail "murplay x -h: $(head -n3 "$WORK/out")"
status=0
(cd "$WORK" && "$MURPLAY" -q x </dev/null >out 2>err) || status=$?
[ "$status" = 2 ] || fail "murplay -q: exit $status"
grep -q 'unknown option -q' "$WORK/err" || fail "murplay -q said: $(cat "$WORK/err")"
[ ! -s "$WORK/out" ] || fail "murplay -q printed: $(cat "$WORK/out")"
status=0
(cd "$WORK" && "$MURPLAY" -- -q </dev/null >out 2>err) || status=$?
[ "$status" = 1 ] || fail "murplay -- -q: exit $status"
grep -q 'ERROR: File -q.MUR not found' "$WORK/out" || fail "murplay -- -q: $(cat "$WORK/out")"

# ---- murplay with host paths --------------------------------------------------------
# A .MUR file: description, speed 3600, `count` samples of byte `fill` (octal).
make_mur() {  # path description count fill
    {
        printf '%s\0' "$2"
        for ((i = ${#2} + 1; i < 78; i++)); do printf '\xfa'; done
        printf '\0\0\x10\x0e'
        printf "\\x$(printf %02x $(($3 & 255)))\\x$(printf %02x $((($3 >> 8) & 255)))\\x00\\x00"
        head -c "$3" /dev/zero | tr '\0' "\\$4"
    } >"$1"
}
mkdir -p "$WORK/sounds/My Sounds" "$WORK/elsewhere"
make_mur "$WORK/sounds/hello.mur" "Hello" 3600 125
make_mur "$WORK/sounds/My Sounds/first take.mur" "First take" 2000 252
# Host paths below the directory it starts in become names relative to it;
# elsewhere, on D:.
cd "$WORK"
MURMEX_SOUND_TRACE=$WORK/trace1 "$MURPLAY" /D "$WORK/sounds/hello.mur" "$WORK/sounds/My Sounds/first take.mur" \
    sounds/hello >out1 2>err1 </dev/null || fail "murplay with host paths: exit $?"
[ ! -s err1 ] || fail "murplay with host paths said: $(cat err1)"
# A relative name that DOS opens as typed stays as typed.
expected=$'Loading: SOUNDS\\HELLO.MUR Hello\r\nSOUNDS\\MYSOUN~1\\FIRSTT~1.MUR First take\r\nsounds/hello.MUR Hello\r\n\r\n'
cmp -s <(tail -c +36 out1) <(printf '%s' "$expected") || fail "murplay with host paths printed $(od -c out1 | head -n 12)"
[ "$(wc -l <"$WORK/trace1")" -eq 3 ] || fail "murplay played $(cat "$WORK/trace1")"
grep -q "CX=0E10 .*hash=$(fnv_file "$WORK/sounds/hello.mur" 86 3600)" "$WORK/trace1" || fail "hello: $(cat "$WORK/trace1")"
grep -q "CX=07D0 .*hash=$(fnv_file "$WORK/sounds/My Sounds/first take.mur" 86 2000)" "$WORK/trace1" ||
    fail "first take: $(cat "$WORK/trace1")"
cd "$WORK/elsewhere"
MURMEX_SOUND_TRACE=$WORK/trace1b "$MURPLAY" "$WORK/sounds/hello.mur" >out1b 2>err1b </dev/null || fail "exit $?"
# The temporary directory's alias depends on its neighbours; the rest does not.
tr -d '\r' <out1b | grep -q '^Loading: D:\\.*\\SOUNDS\\HELLO.MUR $' || fail "from elsewhere: $(cat out1b) $(cat err1b)"
grep -q "CX=0E10 .*hash=$(fnv_file "$WORK/sounds/hello.mur" 86 3600)" "$WORK/trace1b" || fail "from elsewhere: $(cat "$WORK/trace1b")"

# ---- A command line too long for DOS ----------------------------------------------------
# Forty names of 11 characters, ten to a DOS command line: all are played,
# in order, in runs that read as one.
mkdir "$WORK/many"
cd "$WORK/many"
for i in $(seq 100 139); do make_mur "file$i.mur" "" $((i - 90)) 125; done
MURMEX_SOUND_TRACE=$WORK/trace2 "$MURPLAY" *.mur >out2 2>err2 </dev/null || fail "murplay *.mur: exit $?"
[ ! -s err2 ] || fail "too long: stderr $(cat err2)"
cmp -s out2 <(printf 'Murplay - plays .MUR sound files\r\n\nLoading: %s \r\n' "$(echo file1{00..39}.mur)") ||
    fail "too long: stdout $(od -c out2 | head -n 20)"
[ "$(grep -o 'CX=....' "$WORK/trace2" | tr '\n' ' ')" = "$(for i in $(seq 10 49); do printf 'CX=%04X ' $i; done)" ] ||
    fail "too long: played $(cat "$WORK/trace2")"

# ---- murmex with a host path ---------------------------------------------------------------
# Started elsewhere, it loads the file (W plays the file's first 640 bytes)
# and starts in its directory: Save puts a new file beside it.
start_display
cd "$WORK/elsewhere"
BUFFER_START=$((0x31450))
for file in "$WORK/sounds/hello.mur" "$WORK/sounds/My Sounds/first take.mur"; do
    rm -f "$WORK/trace3"
    MURMEX_SOUND_TRACE=$WORK/trace3 start_murmex stdout stderr "$file"
    keys "$win" w
    wait_lines "$WORK/trace3" 1
    want=$(printf 'play AH=01 AL=03 BX=00A6 CX=0280 linear=%05X hash=%s' "$BUFFER_START" "$(fnv_file "$file" 86 640)")
    [ "$(cat "$WORK/trace3")" = "$want" ] || fail "murmex $file: $(cat "$WORK/trace3"), expected $want"
    keys "$win" s
    type_text "$win" "beside"
    keys "$win" Return Return
    samples=$(le "$file" 82 4)
    wait_size "$(dirname "$file")/beside.mur" $((86 + samples))
    keys "$win" x
    last_key "$win" y
    wait_exit "$pid" 20
    expect_exit_0 "murmex $file" stderr
    [ ! -e "$WORK/elsewhere/beside.mur" ] || fail "Save wrote into the shell's directory"
done

echo "commandline: --help, --version, options, host paths for murplay and murmex, aliases and a tail too long as expected"
