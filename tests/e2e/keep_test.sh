#!/usr/bin/env bash
# Nothing lost, as a user meets it. Ctrl-C on a recording not saved clears
# it, but first keeps it whole in $XDG_STATE_HOME/murmex/ with one line on
# stderr; that file, named on murmex's command line, loads and plays the
# bytes that were recorded. Where it cannot be kept, Ctrl-C and Record stop
# with an error and the recording stays. Esc in the middle of a Record in real time
# (126 s with the default Buffer Size) gives the menu back after the piece
# that runs: a few of the 126 record calls, then no more; the window's close
# there brings the exit question at once.
source "$(dirname "$0")/lib.sh"
start_display 800x600
cd "$WORK"
export LC_ALL=C
STATE_DIR=$XDG_STATE_HOME/murmex
PIECES=126
L_MENU_PLAYBACK=a5be1f994c9f0c17
# "ERROR: Cannot keep recording, it is still NOT saved" and "press a key",
# alone (Ctrl-C) and under Record's prompt.
L_CANNOT_KEEP_CTRL_C=59d1849033e1efa8
L_CANNOT_KEEP_RECORD=efbde5c0cefe0c66

sox -R -n -r 48000 -c 1 -b 16 noise.wav synth 130 whitenoise vol 0.5 || fail "sox"

# Record the noise (as fast as it goes), then Ctrl-C.
rm -f trace
MURMEX_SOUND_UNPACED=1 MURMEX_SOUND_IN=$WORK/noise.wav MURMEX_SOUND_TRACE=$WORK/trace start_murmex stdout stderr
keys "$win" r space
wait_lines trace "$PIECES"
expect_screen "$win" "$L_MENU_RECORD" "$LOWER" "menu-after-record"
keys "$win" ctrl+c
deadline=$(until_secs)
while in_time "$deadline" && [ ! -s stderr ]; do sleep 0.05; done
file=$STATE_DIR/REC00001.MUR
[ "$(cat stderr)" = "murmex: the recording that was not saved is kept in $file" ] || fail "Ctrl-C: on stderr: $(cat stderr)"
[ "$(stat -c %s "$file")" -eq $((86 + 453552)) ] || fail "$file: $(stat -c %s "$file") bytes"
"$PYTHON" - "$file" <<'PY' || fail "$file: its description"
import re, sys
text = open(sys.argv[1], "rb").read()[:80].split(b"\0")[0].decode("ascii")
assert re.fullmatch(r"Kept \d{4}-\d\d-\d\d \d\d:\d\d:\d\d, not saved when Ctrl-C cleared it", text), text
PY
# Nothing unsaved now: eXit asks without the warning.
keys "$win" x
expect_screen "$win" "$L_ASK_SAVED" "$LOWER" "exit-after-ctrl-c"
last_key "$win" y
wait_exit "$pid" 20
[ "$EXIT_CODE" -eq 0 ] || fail "eXit after Ctrl-C: exit code $EXIT_CODE"
cp trace trace.recorded

# The kept file, named by its host path, loads and plays what was recorded.
rm -f trace
MURMEX_SOUND=silence MURMEX_SOUND_UNPACED=1 MURMEX_SOUND_TRACE=$WORK/trace start_murmex stdout stderr "$file"
keys "$win" p
wait_lines trace "$PIECES"
expect_screen "$win" "$L_MENU_PLAYBACK" "$LOWER" "menu-after-playback"
keys "$win" x
last_key "$win" y
wait_exit "$pid" 20
[ "$EXIT_CODE" -eq 0 ] || fail "the load-back run: exit code $EXIT_CODE"
played=$(grep '^play ' trace | sed 's/.*hash=//')
recorded=$(grep '^record ' trace.recorded | sed 's/.*hash=//')
[ "$played" = "$recorded" ] || fail "REC00001.MUR did not play what was recorded"

# Loaded and saved elsewhere (here a folder beside it, which the editor
# reaches from where it starts), the kept file is no more counted at the
# start (it stays); --kept lists it, with where it was saved.
cd "$STATE_DIR"
mkdir -p mine
MURMEX_SOUND=silence start_murmex "$WORK/stdout" "$WORK/stderr" REC00001.MUR
[ "$(cat "$WORK/stderr")" = "murmex: 1 recording not saved is kept in $STATE_DIR (murmex --kept lists them)" ] ||
    fail "before the save: on stderr: $(cat "$WORK/stderr")"
keys "$win" s
type_text "$win" mine/saved
keys "$win" Return Return
wait_size "$STATE_DIR/mine/saved.mur" $((86 + 453552))
keys "$win" x
last_key "$win" y
wait_exit "$pid" 20
[ "$EXIT_CODE" -eq 0 ] || fail "eXit after saving the kept file: exit code $EXIT_CODE"
cd "$WORK"
[ "$(cat "$STATE_DIR/REC00001.SAV")" = "$STATE_DIR/mine/saved.mur" ] || fail "no note of the save: $(ls "$STATE_DIR")"
"$MURMEX" --kept >kept 2>err || fail "murmex --kept: exit $?"
[ ! -s err ] || fail "murmex --kept said: $(cat err)"
grep -q "^  REC00001.MUR  .*  125.98 s  Kept .*  \[saved as $STATE_DIR/mine/saved.mur\]\$" kept || fail "murmex --kept: $(cat kept)"
MURMEX_SOUND=silence start_murmex stdout stderr
keys "$win" x
last_key "$win" y
wait_exit "$pid" 20
[ ! -s stderr ] || fail "the saved kept file is still announced: $(cat stderr)"

# Esc in a Record that runs in real time: the menu comes back after the
# piece that runs, and the rest of the buffer is quiet, not saved.
rm -f trace
MURMEX_SOUND=silence MURMEX_SOUND_TRACE=$WORK/trace start_murmex stdout stderr
keys "$win" r space
wait_lines trace 2
keys "$win" Escape
expect_screen "$win" "$L_MENU_RECORD" "$LOWER" "menu-after-esc"
calls=$(grep -c '^record ' trace)
[ "$calls" -lt 10 ] || fail "Record went on after Esc: $calls calls"
stays_alive "$pid" 1
[ "$(grep -c '^record ' trace)" -eq "$calls" ] || fail "Record went on after the menu came back"
keys "$win" x
expect_screen "$win" "$L_ASK_UNSAVED" "$LOWER" "exit-after-esc"
last_key "$win" y
wait_exit "$pid" 20
[ "$EXIT_CODE" -eq 0 ] || fail "eXit after Esc in Record: exit code $EXIT_CODE"
# The window's close in a Record in real time acts at once, as a signal
# does, and the exit question comes with its warning.
rm -f trace
MURMEX_SOUND=silence MURMEX_SOUND_TRACE=$WORK/trace start_murmex stdout stderr
keys "$win" r space
wait_lines trace 2
close_window "$win"
expect_screen "$win" "$L_ASK_UNSAVED" "$LOWER" "exit-question-after-close-in-record"
calls=$(grep -c '^record ' trace)
[ "$calls" -lt 10 ] || fail "Record went on after the close: $calls calls"
last_key "$win" y
wait_exit "$pid" 20
[ "$EXIT_CODE" -eq 0 ] || fail "Y after the close in Record: exit code $EXIT_CODE"
# A state directory that cannot be made (XDG_STATE_HOME is a file): the
# start-up line says so; Ctrl-C and Record do not clear the recording,
# the error row says it cannot be kept, the exit question still warns,
# and Playback plays what was recorded.
echo "a file" > "$WORK/afile"
rm -f trace
XDG_STATE_HOME=$WORK/afile MURMEX_SOUND=wav MURMEX_SOUND_UNPACED=1 MURMEX_SOUND_IN=$WORK/noise.wav \
    MURMEX_SOUND_OUT=$WORK/out.wav MURMEX_SOUND_TRACE=$WORK/trace start_murmex stdout stderr
[ "$(cat stderr)" = "murmex: recordings not saved cannot be kept in $WORK/afile/murmex: Not a directory" ] ||
    fail "unkeepable: at start-up: $(cat stderr)"
keys "$win" r space
wait_lines trace "$PIECES"
expect_screen "$win" "$L_MENU_RECORD" "$LOWER" "menu-before-unkeepable"
for command in ctrl+c "r space"; do
    : >stderr
    keys "$win" $command
    screen=$L_CANNOT_KEEP_CTRL_C
    [ "$command" = ctrl+c ] || screen=$L_CANNOT_KEEP_RECORD
    expect_screen "$win" "$screen" "$LOWER" "cannot-keep-${command% *}"
    [ "$(cat stderr)" = "murmex: the recording that was not saved cannot be kept in $WORK/afile/murmex: Not a directory" ] ||
        fail "unkeepable $command: on stderr: $(cat stderr)"
    keys "$win" space
done
[ "$(grep -c '^record ' trace)" -eq "$PIECES" ] || fail "Record went on though the recording could not be kept"
keys "$win" p
wait_lines trace $((2 * PIECES))
played=$(grep '^play ' trace | sed 's/.*hash=//')
recorded=$(grep '^record ' trace | sed 's/.*hash=//')
[ "$played" = "$recorded" ] || fail "the recording that could not be kept did not stay"
keys "$win" x
expect_screen "$win" "$L_ASK_UNSAVED" "$LOWER" "exit-after-unkeepable"
last_key "$win" y
wait_exit "$pid" 20
[ "$EXIT_CODE" -eq 0 ] || fail "eXit after the keeps that failed: exit code $EXIT_CODE"
[ ! -e "$WORK/afile/murmex" ] && [ "$(cat "$WORK/afile")" = "a file" ] || fail "the file in the way changed"

echo "keep: Ctrl-C keeps the unsaved recording, which loads and plays back; Esc stops a Record after $calls of $PIECES pieces"
