#!/usr/bin/env bash
# The mouse and the close button in murmex's window: a click in the
# waveform band brings the clicked byte under the centre, the wheel steps
# the view (pages with Ctrl), a click on a menu label runs it; a dialogue
# ignores the mouse. Two clicks on close bring one question, and after N it
# does not come back. Where the view is the sound trace tells: W plays the
# 640 bytes from viewOffset, so the call's address is the SampleBuffer's
# start plus viewOffset.
source "$(dirname "$0")/lib.sh"
start_display 800x600
cd "$WORK"
export MURMEX_SOUND=silence MURMEX_SOUND_UNPACED=1 LC_ALL=C
BUFFER_START=$((0x31450))    # the SampleBuffer: 3000:0000 + 5200

# TONE.MUR: 7200 bytes at 3600 bytes per second.
{
    printf 'A tone\0'
    for ((i = 7; i < 78; i++)); do printf '\xfa'; done
    printf '\0\0\x10\x0e\x20\x1c\x00\x00'
    head -c 7200 /dev/zero | tr '\0' '\125'
} >tone.mur

# The window is 640 x 480 at this screen: a picture pixel (x, y) is the
# window pixel (x, 2.4 y); text cell (c, r) has its middle at (8c + 4, 19.2 r + 9).
cell_x() { echo $((8 * $1 + 4)); }
cell_y() { echo $(((192 * $1 + 90) / 10)); }
click_at() {  # window x y [button]
    xdotool mousemove --window "$1" "$2" "$3" click --window "$1" "${4:-1}"
    sleep 0.05
}

calls=0
# W, then the play call's offset from the SampleBuffer's start must be $2.
view_is() {  # what offset
    keys "$win" w
    calls=$((calls + 1))
    wait_lines trace "$calls"
    local linear
    linear=$(line_of trace "$calls" | sed 's/.*linear=\([0-9A-F]*\).*/\1/')
    [ $((0x$linear - BUFFER_START)) -eq "$2" ] || fail "$1: the view is at $((0x$linear - BUFFER_START)), not $2"
}

MURMEX_SOUND_TRACE=$WORK/trace start_murmex stdout stderr tone
expect_screen "$win" "$L_MENU_RECORD" "$LOWER" menu
click_at "$win" 400 30                      # column 400 of the band: 10 steps right
view_is "a click in the band" 80
click_at "$win" 100 60                      # column 100: 28 steps left, as far as Left goes
view_is "a click left of the centre" 0
click_at "$win" 5 30 5                      # the wheel down: Right
click_at "$win" 5 30 5
view_is "two steps of the wheel" 16
click_at "$win" 5 30 4                      # the wheel up: Left
view_is "the wheel up" 8
# Ctrl held, as the keyboard holds it (XTEST, into the focused window).
xdotool windowfocus --sync "$win"
xdotool mousemove --window "$win" 5 30 keydown ctrl click 5 keyup ctrl   # Ctrl and the wheel: a page
sleep 0.05
view_is "Ctrl and the wheel" 648

# A click on "Playback" (row 19, columns 36-43) plays the 7200 bytes in two
# pieces of a second.
click_at "$win" "$(cell_x 40)" "$(cell_y 19)"
calls=$((calls + 2))
wait_lines trace "$calls"
[ "$(line_of trace "$calls" | cut -c1-4)" = play ] || fail "the click on Playback: $(cat trace)"

# Edit Parms is a dialogue: the click on "Load" does nothing there, nor after it.
keys "$win" e
sleep 0.2
click_at "$win" "$(cell_x 39)" "$(cell_y 21)"
keys "$win" Escape
view_is "after the dialogue" 648
[ "$(wc -l <trace)" -eq "$calls" ] || fail "the click in Edit Parms did something: $(cat trace)"

# Record, then two clicks on close: one question; N; no question again.
keys "$win" r space
calls=$((calls + 2))
wait_lines trace "$calls"
expect_screen "$win" "$L_MENU_RECORD" "$LOWER" menu-after-record
close_window "$win"
close_window "$win"
expect_screen "$win" "$L_ASK_UNSAVED" "$LOWER" ask-after-two-closes
keys "$win" n
expect_screen "$win" "$L_MENU_RECORD" "$LOWER" menu-after-n
stays_alive "$pid" 0.5
[ "$(screen_hash "$win" "$LOWER")" = "$L_MENU_RECORD" ] || fail "the question came back after N"
keys "$win" F1
expect_screen "$win" "$L_ASK_UNSAVED" "$LOWER" ask-f1
last_key "$win" y
wait_exit "$pid" 20
expect_exit_0 "F1 and Y" stderr
echo "mouse: clicks and the wheel move the view and run the menu, dialogues ignore them; two closes, one question"
