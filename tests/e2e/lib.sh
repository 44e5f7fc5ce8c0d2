# Shared by the end-to-end tests: a virtual X display, a scratch directory,
# keys for the window, screenshots compared by hash, the sound trace, and
# small checks. Sourced, with the build directory as $1 of the test.
set -euo pipefail

BUILD=$(cd "$1" && pwd)
MURMEX=$BUILD/murmex
MURPLAY=$BUILD/murplay
E2E_DIR=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
# Short and private, under /tmp whatever TMPDIR says, so that DOS names of
# paths in it have the same length on every machine.
WORK=$(mktemp -d /tmp/mx-XXXXXX 2>/dev/null || mktemp -d)
XVFB_PID=""
# Screenshots that differ from what a test expects are kept here.
KEPT=$BUILD/e2e-screens
# The Debian python with python3-xlib, not one that a version manager puts first.
PYTHON=/usr/bin/python3
[ -x "$PYTHON" ] || PYTHON=python3
# The same pixels on every run: SDL's software renderer, no sound card.
export SDL_RENDER_DRIVER=software SDL_AUDIODRIVER=dummy
# Recordings kept at a signal go to the scratch directory, not the user's.
export XDG_STATE_HOME=$WORK/state

cleanup() {
    [ -n "$XVFB_PID" ] && kill "$XVFB_PID" 2>/dev/null || true
    rm -rf "$WORK"
}
trap cleanup EXIT

fail() {
    echo "FAIL: $*" >&2
    exit 1
}

# Polling loops run until a deadline rather than for a number of rounds, so
# that a machine busy with other work only makes them slower: `until_secs N`
# prints the time N seconds (default 20) from now, `in_time T` tells whether
# that time T has not come yet.
now_ms() { echo $(($(date +%s%N) / 1000000)); }
until_secs() { echo $(($(now_ms) + ${1:-20} * 1000)); }
in_time() { [ "$(now_ms)" -lt "$1" ]; }

# Starts Xvfb on a free display and exports DISPLAY. The screen is $1
# (default 1280x1024); at 800x600 murmex's window is 640 x 480, one pixel
# of the window for each pixel of the picture across.
start_display() {
    local fd_file=$WORK/display size=${1:-1280x1024} deadline
    Xvfb -displayfd 3 -screen 0 "${size}x24" -nolisten tcp 3>"$fd_file" 2>"$WORK/xvfb.log" &
    XVFB_PID=$!
    deadline=$(until_secs)
    while in_time "$deadline" && [ ! -s "$fd_file" ]; do sleep 0.05; done
    [ -s "$fd_file" ] || fail "Xvfb did not start: $(cat "$WORK/xvfb.log")"
    export DISPLAY=:$(head -n1 "$fd_file")
}

# Waits for a window whose name matches $1 (alone, or followed by " - " and
# what the window shows, as murmex's title names its recording) and prints
# its id. SDL may make and drop a window before the one it keeps, so the id
# counts only once
# the window shows a picture that is not all black. With the program's
# process id $2 it returns 1 when the program ends instead.
wait_window() {  # name [pid]
    local id="" shot=$WORK/wait_window.png seen="" deadline
    deadline=$(until_secs 30)
    while in_time "$deadline"; do
        [ -n "${2:-}" ] && ! kill -0 "$2" 2>/dev/null && return 1
        id=$(xdotool search --onlyvisible --name "^$1( - .*)?$" 2>/dev/null | tail -n1 || true)
        if [ -n "$id" ] && timeout 5 import -window "$id" "$shot" 2>/dev/null; then
            seen="window $id"
            if [ "$(convert "$shot" -format '%[fx:maxima.r+maxima.g+maxima.b]' info: 2>/dev/null)" != 0 ]; then
                echo "$id"
                return
            fi
        fi
        sleep 0.05
    done
    fail "no window named $1 with a picture (${seen:-none found})"
}

# Starts murmex with arguments $3... in the background, its standard output
# and error going to files $1 and $2, and waits for its window: sets pid and
# win. Xvfb starts afresh when its last client has gone (after the previous
# run) and refuses connections for that moment; a start that meets it ends
# at once with "cannot open a window" and is tried again.
start_murmex() {  # stdout-file stderr-file argument...
    local out=$1 err=$2 try code=0
    shift 2
    for try in 1 2 3 4 5; do
        "$MURMEX" "$@" >"$out" 2>"$err" &
        pid=$!
        win=$(wait_window murmex "$pid") && return
        code=0
        wait "$pid" || code=$?
        grep -q 'cannot open a window' "$err" || break
        sleep 0.2
    done
    fail "murmex $* ended before its window showed (exit code $code): $(cat "$err")"
}

# Waits for process $1 (a child of the test) to end within $2 seconds and
# sets EXIT_CODE. Not for use in a subshell: only the parent can wait.
wait_exit() {
    local pid=$1 secs=$2 deadline
    deadline=$(until_secs "$secs")
    while in_time "$deadline"; do
        if ! kill -0 "$pid" 2>/dev/null; then
            EXIT_CODE=0
            wait "$pid" || EXIT_CODE=$?
            return
        fi
        sleep 0.05
    done
    kill "$pid" 2>/dev/null || true
    fail "process $pid still running after ${secs}s"
}

# Fails unless the process that wait_exit saw end had exit code 0 and wrote
# nothing on its standard error; $1 says what ended it, $2 is the file with
# its standard error.
expect_exit_0() {  # what stderr-file
    [ "$EXIT_CODE" -eq 0 ] || fail "$1: exit code $EXIT_CODE: $(cat "$2")"
    [ ! -s "$2" ] || fail "$1: exit code 0, but on stderr: $(cat "$2")"
}

# Fails unless process $1 is still running $2 seconds from now.
stays_alive() {
    sleep "$2"
    kill -0 "$1" 2>/dev/null || fail "process $1 ended; it should still wait"
}

# ---- Keys ----------------------------------------------------------------
# Sent to the window itself (no window manager gives it the focus), one at a
# time with a short pause, so that the keyboard buffer never overflows.
keys() {  # window key...
    local win=$1
    shift
    for k in "$@"; do
        xdotool key --window "$win" "$k"
        sleep 0.03
    done
}
# A key after which the window may close before the key is up.
last_key() {  # window key
    xdotool key --window "$1" "$2" 2>/dev/null || true
}
type_text() {  # window text
    xdotool type --window "$1" --delay 20 "$2"
    sleep 0.03
}

# The window's close button: WM_DELETE_WINDOW, as a window manager sends it.
close_window() {
    "$PYTHON" "$E2E_DIR/close_window.py" "$1" || fail "could not send the close request"
}

# ---- Screens ---------------------------------------------------------------
# Regions of the 640 x 480 window (ImageMagick geometry). Text row r of the
# picture starts at window line 8 r x 2.4.
UPPER=640x300+0+0    # rows 0-15: position read-out, waveform, parameter panel
LOWER=640x173+0+307  # rows 16-24: the menu and the dialogues
FULL=""
# Pictures of the lower rows that several tests expect: the menu with
# "Record" highlighted, and the exit question with and without the line
# "Current recording Not Saved!".
L_MENU_RECORD=e65436fc5a598ce2
L_ASK_UNSAVED=73d931dedbbeb776
L_ASK_SAVED=3f081f464d616491

# Prints the sha256 of the pixels of window $1 (in region $2, if given),
# keeping the picture in $WORK/last.png.
screen_hash() {
    local crop=()
    [ -n "${2:-}" ] && crop=(-crop "$2" +repage)
    timeout 5 import -window "$1" "$WORK/last.png" 2>/dev/null || { echo none; return; }
    convert "$WORK/last.png" "${crop[@]}" rgb:- | sha256sum | cut -c1-16
}

# Waits until two screenshots of window $1 in a row, 0.1 s apart, are equal
# and differ from hash $2 (the screen before the keys; "" for any), then
# prints the hash. For screens whose pixels depend on the recorded sound.
wait_settled() {  # window old-hash [region]
    local a b="" deadline
    deadline=$(until_secs)
    while in_time "$deadline"; do
        a=$(screen_hash "$1" "${3:-}")
        if [ "$a" = "$b" ] && [ "$a" != "$2" ] && [ "$a" != none ]; then
            echo "$a"
            return
        fi
        b=$a
        sleep 0.1
    done
    fail "the screen did not settle on a new picture (last $a)"
}

# Waits until window $1 (region $3) shows the picture with hash $2; names
# it $4 in the message and keeps the PNG in $KEPT when it never comes.
# With E2E_PRINT_HASHES=1 it waits for the screen to settle and prints the
# hash instead (and keeps every picture in $KEPT), for making the expected
# hashes.
expect_screen() {  # window hash region name
    local got="" deadline
    if [ "${E2E_PRINT_HASHES:-}" = 1 ]; then
        got=$(wait_settled "$1" "" "$3")
        echo "hash $4: $got" >&2
        mkdir -p "$KEPT"
        cp "$WORK/last.png" "$KEPT/$4.png"
        return
    fi
    deadline=$(until_secs)
    while in_time "$deadline"; do
        got=$(screen_hash "$1" "$3")
        [ "$got" = "$2" ] && return
        sleep 0.1
    done
    mkdir -p "$KEPT"
    cp "$WORK/last.png" "$KEPT/$4.png"
    fail "screen $4: hash $got, expected $2 (kept as $KEPT/$4.png)"
}

# Keeps a screenshot of window $1 as PNG file $2.
save_screen() {
    timeout 5 import -window "$1" "$2" 2>/dev/null || fail "no screenshot for $2"
}

# ---- The sound trace ---------------------------------------------------------
# Waits until file $1 has at least $2 lines (the driver writes one line as
# each call ends).
wait_lines() {  # file count [secs]
    local deadline
    deadline=$(until_secs "${3:-20}")
    while in_time "$deadline"; do
        [ -f "$1" ] && [ "$(wc -l <"$1")" -ge "$2" ] && return
        sleep 0.05
    done
    fail "$1 has $(wc -l <"$1" 2>/dev/null || echo no) lines, expected $2: $(cat "$1" 2>/dev/null)"
}

# Line $2 of file $1.
line_of() { sed -n "${2}p" "$1"; }

# The trace's hash (64-bit FNV-1a, hexadecimal) of $3 bytes of file $1
# from offset $2.
fnv_file() {  # file offset count
    "$PYTHON" - "$@" <<'EOF'
import sys
name, offset, count = sys.argv[1], int(sys.argv[2]), int(sys.argv[3])
with open(name, "rb") as f:
    f.seek(offset)
    data = f.read(count)
h = 0xcbf29ce484222325
for b in data:
    h = ((h ^ b) * 0x100000001b3) & 0xffffffffffffffff
print("%016x" % h)
EOF
}

# ---- Files -------------------------------------------------------------------
# The little-endian number of $3 bytes at offset $2 of file $1.
le() {  # file offset size
    local v=0 i
    local -a b
    read -r -a b < <(od -An -v -tu1 -j "$2" -N "$3" "$1")
    for ((i = $3 - 1; i >= 0; i--)); do v=$((v * 256 + b[i])); done
    echo "$v"
}

# Waits until file $1 exists with $2 bytes.
wait_size() {  # file bytes [secs]
    local deadline
    deadline=$(until_secs "${3:-20}")
    while in_time "$deadline"; do
        [ -f "$1" ] && [ "$(stat -c %s "$1")" -eq "$2" ] && return
        sleep 0.05
    done
    fail "$1: $(stat -c %s "$1" 2>/dev/null || echo no) bytes, expected $2"
}
