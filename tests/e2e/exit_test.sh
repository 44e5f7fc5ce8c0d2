#!/usr/bin/env bash
# The ways out of murmex: eXit, F1 and the window's close button, with and
# without a recording that is not saved. With one, every way asks first and
# the program waits for the answer; without one, the close button ends it at
# once, also from inside a dialogue. Every end has exit code 0.
source "$(dirname "$0")/lib.sh"
start_display 800x600
cd "$WORK"
export MURMEX_SOUND=silence MURMEX_SOUND_UNPACED=1 LC_ALL=C

# TONE.MUR: 7200 bytes at 3600 bytes per second, a second of quiet (55h)
# and a second of a square wave (00h and FFh in turns of 8 bytes).
{
    printf 'A tone\0'
    for ((i = 7; i < 78; i++)); do printf '\xfa'; done
    printf '\0\0\x10\x0e\x20\x1c\x00\x00'
    head -c 3600 /dev/zero | tr '\0' '\125'
    for ((i = 0; i < 225; i++)); do printf '\0\0\0\0\0\0\0\0\xff\xff\xff\xff\xff\xff\xff\xff'; done
} >tone.mur
G_TONE=51118f3f0574f689           # the editor with TONE.MUR loaded
L_DIALOGUE_e=266953d125012b13     # the help lines of Edit Parms
L_DIALOGUE_r=b6b8309338dfdf93     # the Record prompt, and with silence its "No microphone" row

start() {  # murmex arguments...
    rm -f trace
    MURMEX_SOUND_TRACE=$WORK/trace start_murmex stdout stderr "$@"
}
ends_with_0() {  # what was done
    wait_exit "$pid" 20
    expect_exit_0 "$1" stderr
}
record() {  # seconds: Record, any key, and the calls done
    keys "$win" r space
    wait_lines trace "$1"
    expect_screen "$win" "$L_MENU_RECORD" "$LOWER" "menu-after-record"
}

# A file named on the command line, F1: the question alone; N goes back to
# the menu with "Record" highlighted, F1 again and Y ends.
start tone
expect_screen "$win" "$G_TONE" "$FULL" tone
keys "$win" F1
expect_screen "$win" "$L_ASK_SAVED" "$LOWER" ask-saved-f1
keys "$win" Escape space n
expect_screen "$win" "$L_MENU_RECORD" "$LOWER" menu-after-n
keys "$win" F1
expect_screen "$win" "$L_ASK_SAVED" "$LOWER" ask-saved-f1-again
last_key "$win" y
ends_with_0 "F1 and Y"

# After Record, eXit warns; the question ignores other keys and waits.
start tone
record 2
keys "$win" x
expect_screen "$win" "$L_ASK_UNSAVED" "$LOWER" ask-unsaved-x
keys "$win" Escape Return
stays_alive "$pid" 0.3
last_key "$win" Y
ends_with_0 "eXit and Y after Record"

# After Record, the close button asks too, and the program waits for Y.
start
record 126
close_window "$win"
expect_screen "$win" "$L_ASK_UNSAVED" "$LOWER" ask-unsaved-close
stays_alive "$pid" 1
last_key "$win" y
ends_with_0 "the close button and Y after Record"

# Ctrl-C clears the recording and the flag with it (after keeping it, which
# one line on stderr says): the close ends at once. (The close waits for the
# cleared waveform: a key still in the keyboard buffer when the close comes
# is lost.)
start tone
record 2
recorded=$(screen_hash "$win" "$UPPER")
keys "$win" ctrl+c
wait_settled "$win" "$recorded" "$UPPER" >/dev/null
close_window "$win"
wait_exit "$pid" 20
[ "$EXIT_CODE" -eq 0 ] || fail "the close button after Record and Ctrl-C: exit code $EXIT_CODE"
grep -qx "murmex: the recording that was not saved is kept in $XDG_STATE_HOME/murmex/REC0000[0-9].MUR" stderr ||
    fail "the close button after Record and Ctrl-C: on stderr: $(cat stderr)"
[ "$(wc -l <stderr)" -eq 1 ] || fail "the close button after Record and Ctrl-C: on stderr: $(cat stderr)"
rm -rf "$XDG_STATE_HOME"  # the runs below start with nothing kept

# Nothing unsaved: the close ends at once, also from Edit Parms and the
# Record prompt, which it leaves as Esc does (nothing is recorded).
for dialogue in e r; do
    start
    keys "$win" "$dialogue"
    golden=L_DIALOGUE_$dialogue
    expect_screen "$win" "${!golden}" "$LOWER" "dialogue-$dialogue"
    close_window "$win"
    ends_with_0 "the close button in dialogue $dialogue"
    [ ! -s trace ] || fail "the close in dialogue $dialogue made driver calls: $(cat trace)"
done

echo "exit: F1, eXit and the close button ask with an unsaved recording and end at once without, all with 0"
