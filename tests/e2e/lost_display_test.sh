#!/usr/bin/env bash
# The display goes away under murmex with a recording not saved: the window
# destroyed from outside (`xdotool windowclose`), or the X server gone. Each
# keeps the whole recording as a signal does, says where on stderr, and
# ends as SIGHUP ends it (exit code 129), never through an abort.
source "$(dirname "$0")/lib.sh"
start_display 800x600
cd "$WORK"
export LC_ALL=C MURMEX_SOUND_UNPACED=1
STATE_DIR=$XDG_STATE_HOME/murmex
BUFFER=453552
PIECES=126

sox -R -n -r 48000 -c 1 -b 16 noise.wav synth 130 whitenoise vol 0.5 || fail "sox"

# Records the noise into the whole buffer and leaves it unsaved.
record() {
    rm -f trace
    MURMEX_SOUND_IN=$WORK/noise.wav MURMEX_SOUND_TRACE=$WORK/trace start_murmex stdout stderr
    keys "$win" r space
    wait_lines trace "$PIECES"
    expect_screen "$win" "$L_MENU_RECORD" "$LOWER" "menu-after-record"
}

# Fails unless the run that ended kept file $1, whole, and ended by SIGHUP.
check_end() {  # file what
    [ "$EXIT_CODE" -eq 129 ] || fail "$2: exit code $EXIT_CODE, not 129: $(cat stderr)"
    ! grep -q "terminate called" stderr || fail "$2: it aborted: $(cat stderr)"
    grep -q "^murmex: the display is gone (.*); ending as on SIGHUP$" stderr || fail "$2: no word of the display: $(cat stderr)"
    grep -qx "murmex: the recording that was not saved is kept in $1" stderr || fail "$2: on stderr: $(cat stderr)"
    [ "$(stat -c %s "$1")" -eq $((86 + BUFFER)) ] || fail "$2: $1: $(stat -c %s "$1") bytes"
    "$PYTHON" - "$1" <<'PY' || fail "$2: $1: its description"
import re, sys
text = open(sys.argv[1], "rb").read()[:80].split(b"\0")[0].decode("ascii")
assert re.fullmatch(r"Kept \d{4}-\d\d-\d\d \d\d:\d\d:\d\d, not saved when murmex lost its display", text), text
PY
}

record
xdotool windowclose "$win"
wait_exit "$pid" 20
check_end "$STATE_DIR/REC00001.MUR" "the window destroyed"

record
kill "$XVFB_PID"
wait_exit "$pid" 20
XVFB_PID=""
check_end "$STATE_DIR/REC00002.MUR" "the X server gone"
echo "lost display: a window destroyed and a server gone each keep the recording and end as SIGHUP"
