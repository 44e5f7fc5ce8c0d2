# Shared by the end-to-end tests: a virtual X display, a scratch directory,
# and small checks. Sourced, with the build directory as $1 of the test.
set -euo pipefail

BUILD=$(cd "$1" && pwd)
MURMEX=$BUILD/murmex
MURPLAY=$BUILD/murplay
WORK=$(mktemp -d)
XVFB_PID=""

cleanup() {
    [ -n "$XVFB_PID" ] && kill "$XVFB_PID" 2>/dev/null || true
    rm -rf "$WORK"
}
trap cleanup EXIT

fail() {
    echo "FAIL: $*" >&2
    exit 1
}

# Starts Xvfb on a free display and exports DISPLAY.
start_display() {
    local fd_file=$WORK/display
    Xvfb -displayfd 3 -screen 0 1280x1024x24 -nolisten tcp 3>"$fd_file" 2>"$WORK/xvfb.log" &
    XVFB_PID=$!
    for _ in $(seq 100); do
        [ -s "$fd_file" ] && break
        sleep 0.05
    done
    [ -s "$fd_file" ] || fail "Xvfb did not start"
    export DISPLAY=:$(head -n1 "$fd_file")
}

# Waits for a window whose name matches $1 and prints its id.
wait_window() {
    local id=""
    for _ in $(seq 200); do
        id=$(xdotool search --name "$1" 2>/dev/null | head -n1 || true)
        [ -n "$id" ] && break
        sleep 0.05
    done
    [ -n "$id" ] || fail "no window named $1"
    echo "$id"
}

# Waits for process $1 (a child of the test) to end within $2 seconds and
# sets EXIT_CODE. Not for use in a subshell: only the parent can wait.
wait_exit() {
    local pid=$1 secs=$2
    for _ in $(seq $((secs * 20))); do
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
