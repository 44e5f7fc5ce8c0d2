#!/usr/bin/env bash
# murmex opens its window under a virtual display, shows the fixed screen,
# and ends with exit code 0 through eXit and Y.
source "$(dirname "$0")/lib.sh"
start_display
cd "$WORK"
MURMEX_SOUND=silence start_murmex /dev/null "$WORK/stderr"
sleep 0.5
import -window "$win" "$WORK/start.png" 2>/dev/null || true
xdotool key --window "$win" x
sleep 0.2
xdotool key --window "$win" y 2>/dev/null || true  # the window may close before the key is up
wait_exit "$pid" 20
expect_exit_0 "eXit and Y" "$WORK/stderr"
echo "startup: window opened, eXit + Y ended with 0"
