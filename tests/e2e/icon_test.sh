#!/usr/bin/env bash
# murmex's window carries the program's icon, pixel for pixel the 64 x 64
# PNG that the desktop entry's icon theme installs.
source "$(dirname "$0")/lib.sh"
start_display
cd "$WORK"
MURMEX_SOUND=silence start_murmex /dev/null "$WORK/stderr"
"$PYTHON" "$E2E_DIR/window_icon.py" "$win" "$E2E_DIR/../../share/icons/hicolor/64x64/apps/murmex.png" ||
    fail "the window's icon is not murmex's"
keys "$win" x
last_key "$win" y
wait_exit "$pid" 20
expect_exit_0 "eXit and Y" "$WORK/stderr"
