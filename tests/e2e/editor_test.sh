#!/usr/bin/env bash
# murmex as a user drives it, keys typed into its window: Edit Parms for a
# short buffer, Record from a WAV file of speech, the sound finder, Save as
# .MUR and as .BIN, both loaded back through the browser and from the
# command line, listening, Playback, and the close button with and without
# an unsaved recording. The files are checked byte for byte, the sound
# driver's trace call by call, and the screen against known pictures.
# murplay then plays what murmex saved.
#
# E2E_SCREENSHOTS=DIR keeps the README's pictures there.
source "$(dirname "$0")/lib.sh"
SHOTS=${E2E_SCREENSHOTS:+$(mkdir -p "$E2E_SCREENSHOTS" && cd "$E2E_SCREENSHOTS" && pwd)}
start_display 800x600
cd "$WORK"
export LC_ALL=C

# Pictures that do not depend on the recorded sound (hash of the pixels).
G_START=522f81443303812d
G_PARMS_OPEN=948653a9d908f6e8
G_PARMS_SPEED=edb7577cb583211d
G_PARMS_DONE=36c492625b464a42
G_RECORD_PROMPT=389e3fd710b90868
L_MENU_EDIT=aa19966b5f9f9ca4
L_MENU_SAVE=983a94a8279a0583
L_BROWSER_BIN=ebc7f7fbdb841342
L_BROWSER_MUR=65431c7790c82b65
L_BROWSER_SPEECH=a01495b705539c00
L_MENU_LOAD=7878493630c06fcd

keep_shot() {  # window name: a picture for the README
    [ -n "$SHOTS" ] && save_screen "$1" "$SHOTS/$2.png"
    return 0
}

# Speech between 1.5 s of quiet at both ends.
espeak-ng -w said.wav "Testing one two" || fail "espeak-ng"
sox said.wav speech.wav pad 1.5 1.5 || fail "sox"

BUFFER=18000                 # 5 s at 3600 bytes per second
BUFFER_START=$((0x31450))    # the SampleBuffer: 3000:0000 + 5200

# ---- First run: no arguments, everything through the keys --------------------
MURMEX_SOUND_IN=$WORK/speech.wav MURMEX_SOUND_OUT=$WORK/played.wav MURMEX_SOUND_UNPACED=1 \
    MURMEX_SOUND_TRACE=$WORK/trace start_murmex stdout stderr
expect_screen "$win" "$G_START" "$FULL" start
keep_shot "$win" start

# Edit Parms: Buffer Size emptied and typed anew, Enter to Recording Speed.
keys "$win" e
expect_screen "$win" "$G_PARMS_OPEN" "$FULL" parms-open
keys "$win" End BackSpace BackSpace BackSpace BackSpace BackSpace BackSpace
type_text "$win" "$BUFFER"
keys "$win" Return
expect_screen "$win" "$G_PARMS_SPEED" "$FULL" parms-speed
keep_shot "$win" parms
keys "$win" Escape
expect_screen "$win" "$G_PARMS_DONE" "$FULL" parms-done
before_record=$(screen_hash "$win" "$UPPER")

# Record: the prompt, any key, five one-second pieces from the buffer's start.
keys "$win" r
expect_screen "$win" "$G_RECORD_PROMPT" "$FULL" record-prompt
keep_shot "$win" record
keys "$win" space
wait_lines trace 5
expect_screen "$win" "$L_MENU_RECORD" "$LOWER" menu-record
recorded=$(wait_settled "$win" "$before_record" "$UPPER")
[ "$(wc -l <trace)" -eq 5 ] || fail "Record made $(wc -l <trace) calls: $(cat trace)"
declare -a piece_hash
for k in 0 1 2 3 4; do
    line=$(line_of trace $((k + 1)))
    want=$(printf 'record AH=01 AL=02 BX=00A6 CX=0E10 linear=%05X hash=' $((BUFFER_START + 3600 * k)))
    [ "${line%????????????????}" = "$want" ] || fail "record call $k: $line, expected $want..."
    piece_hash[k]=${line##*hash=}
done
[ "${piece_hash[0]}" != "${piece_hash[2]}" ] || fail "the quiet and the speech recorded alike"

# The close button with an unsaved recording asks, and waits for the answer.
close_window "$win"
expect_screen "$win" "$L_ASK_UNSAVED" "$LOWER" ask-unsaved
stays_alive "$pid" 0.5
keys "$win" n
expect_screen "$win" "$L_MENU_RECORD" "$LOWER" menu-record-after-n

# Find: both marks round the speech; B plays the block in one call.
keys "$win" f
found=$(wait_settled "$win" "$recorded" "$UPPER")
keys "$win" Home
wait_settled "$win" "$found" "$UPPER" >/dev/null
keep_shot "$win" marked
keys "$win" b
wait_lines trace 6
block=$(line_of trace 6)
[[ $block =~ ^play\ AH=01\ AL=03\ BX=00A6\ CX=([0-9A-F]{4})\ linear=([0-9A-F]{5})\ hash=([0-9a-f]{16})$ ]] ||
    fail "B: $block"
length=$((0x${BASH_REMATCH[1]})) mark_start=$((0x${BASH_REMATCH[2]} - BUFFER_START)) block_hash=${BASH_REMATCH[3]}
mark_end=$((mark_start + length))
# The words lie from 1.5 s to about 2.8 s of the recording.
((mark_start >= 5040 && mark_start <= 6480)) || fail "start mark at $mark_start, not 1.4-1.8 s"
((mark_end >= 7200 && mark_end <= 10800)) || fail "end mark at $mark_end, not 2.0-3.0 s"

# Save the block as SPEECH.MUR with a description.
keys "$win" s
type_text "$win" speech
keys "$win" Return
type_text "$win" "Testing one two"
if [ -n "$SHOTS" ]; then
    sleep 0.5  # the typed description on the screen
    keep_shot "$win" save
fi
keys "$win" Return
wait_size speech.mur $((86 + length))
expect_screen "$win" "$L_MENU_SAVE" "$LOWER" menu-save
check_mur() {  # file description speed count
    local desc=$2 used=${#2}
    cmp -s <(head -c $((used + 1)) "$1") <(printf '%s\0' "$desc") || fail "$1: description $(head -c 80 "$1" | od -c)"
    cmp -s <(head -c 79 "$1" | tail -c $((79 - used - 1))) \
        <(for ((i = used + 1; i < 78; i++)); do printf '\xfa'; done; printf '\0') ||
        fail "$1: not FAh to offset 77 and 00h at 78: $(head -c 80 "$1" | od -An -tx1)"
    [ "$(le "$1" 80 2)" -eq "$3" ] || fail "$1: bytesPerSecond $(le "$1" 80 2)"
    [ "$(le "$1" 82 4)" -eq "$4" ] || fail "$1: byteCount $(le "$1" 82 4)"
    [ "$(stat -c %s "$1")" -eq $((86 + $4)) ] || fail "$1: $(stat -c %s "$1") bytes"
}
check_mur speech.mur "Testing one two" 3600 "$length"
[ "$(fnv_file speech.mur 86 "$length")" = "$block_hash" ] || fail "speech.mur holds other bytes than B played"

# C clears the marks: the whole recording goes to WHOLE.MUR, the bytes that
# the five record calls gave.
keys "$win" c s
type_text "$win" whole
keys "$win" Return
type_text "$win" "The whole recording"
keys "$win" Return
wait_size whole.mur $((86 + BUFFER))
check_mur whole.mur "The whole recording" 3600 "$BUFFER"
for k in 0 1 2 3 4; do
    [ "$(fnv_file whole.mur $((86 + 3600 * k)) 3600)" = "${piece_hash[k]}" ] || fail "whole.mur second $k differs from the recording"
done
cmp -s <(tail -c +87 speech.mur) <(tail -c +$((87 + mark_start)) whole.mur | head -c "$length") ||
    fail "speech.mur is not bytes $mark_start to $mark_end of the recording"

# Edit Parms: the file kind to .BIN (B keeps the form on that field, Esc
# leaves); F finds the same block again; Save writes SPEECH.BIN.
keys "$win" e Down Down Down Down Down b Escape
expect_screen "$win" "$L_MENU_EDIT" "$LOWER" menu-edit
keys "$win" f b
wait_lines trace 7
[ "$(line_of trace 7)" = "$block" ] || fail "F found another block the second time: $(line_of trace 7)"
keys "$win" s
type_text "$win" speech
keys "$win" Return
wait_size speech.bin $((11 + length))
expect_screen "$win" "$L_MENU_SAVE" "$LOWER" menu-save-bin
cmp -s <(head -c 5 speech.bin) <(printf '\xfd\x00\x10\x00\x00') || fail "BLOAD header $(head -c 5 speech.bin | od -An -tx1)"
[ "$(le speech.bin 5 2)" -eq $((length + 4)) ] || fail "loadLength $(le speech.bin 5 2)"
[ "$(le speech.bin 7 2)" -eq 166 ] || fail "timingValue $(le speech.bin 7 2)"
[ "$(le speech.bin 9 2)" -eq "$length" ] || fail "byteCount $(le speech.bin 9 2)"
cmp -s <(tail -c +12 speech.bin) <(tail -c +87 speech.mur) || fail "speech.bin and speech.mur hold other samples"

# Listening after a load: W plays the window from the buffer's start, 1 one
# second from the window centre (cut at the end of the recording).
listen_lines() {  # file with the samples, its header size: the two expected lines
    local one=$((length - 320 < 3600 ? length - 320 : 3600))
    printf 'play AH=01 AL=03 BX=00A6 CX=0280 linear=%05X hash=%s\n' "$BUFFER_START" "$(fnv_file "$1" "$2" 640)"
    printf 'play AH=01 AL=03 BX=00A6 CX=%04X linear=%05X hash=%s\n' "$one" $((BUFFER_START + 320)) \
        "$(fnv_file "$1" $(($2 + 320)) "$one")"
}
((length > 960)) || fail "a block of $length bytes is too short for the listening checks"
expected_listen=$(listen_lines speech.bin 11)

# Load SPEECH.BIN through the browser, which lists *.BIN now.
keys "$win" l
expect_screen "$win" "$L_BROWSER_BIN" "$LOWER" browser-bin
keys "$win" Return
expect_screen "$win" "$L_MENU_LOAD" "$LOWER" menu-load-bin
speech_bin_screen=$(wait_settled "$win" "" "$UPPER")
keys "$win" w 1
wait_lines trace 9
[ "$(sed -n 8,9p trace)" = "$expected_listen" ] || fail "listening to SPEECH.BIN: $(sed -n 8,9p trace)"

# A few more sound files, back to .MUR, and SPEECH.MUR from the browser:
# ALARM BELL CHIME DOORBELL SPEECH on the first grid row, WHOLE below.
cp whole.mur alarm.mur
cp whole.mur bell.mur
cp speech.mur chime.mur
cp speech.mur doorbell.mur
keys "$win" e Down Down Down Down Down m Escape
expect_screen "$win" "$L_MENU_EDIT" "$LOWER" menu-edit-mur
keys "$win" l
expect_screen "$win" "$L_BROWSER_MUR" "$LOWER" browser-mur
keys "$win" Down Left
expect_screen "$win" "$L_BROWSER_SPEECH" "$LOWER" browser-speech
keep_shot "$win" browser
keys "$win" Return
expect_screen "$win" "$L_MENU_LOAD" "$LOWER" menu-load-mur
speech_mur_screen=$(wait_settled "$win" "" "$UPPER")
keys "$win" w 1
wait_lines trace 11
[ "$(sed -n 10,11p trace)" = "$expected_listen" ] || fail "listening to SPEECH.MUR: $(sed -n 10,11p trace)"

# WHOLE.MUR shows what the screen showed right after Record; Playback plays
# it as Record recorded it, one second a call.
keys "$win" l Down Return
expect_screen "$win" "$recorded" "$UPPER" whole-loaded
keys "$win" p
wait_lines trace 16
for k in 0 1 2 3 4; do
    want=$(printf 'play AH=01 AL=03 BX=00A6 CX=0E10 linear=%05X hash=%s' $((BUFFER_START + 3600 * k)) "${piece_hash[k]}")
    [ "$(line_of trace $((12 + k)))" = "$want" ] || fail "Playback call $k: $(line_of trace $((12 + k))), expected $want"
done

# Nothing unsaved: the close button ends the program at once, with 0.
close_window "$win"
wait_exit "$pid" 20
expect_exit_0 "the close button" stderr
[ "$(wc -l <trace)" -eq 16 ] || fail "more driver calls than keys: $(tail -n +17 trace)"
[ ! -s stdout ] || fail "murmex wrote to standard output: $(head -c 200 stdout)"

# ---- Named on the command line ---------------------------------------------------
# SPEECH is loaded as SPEECH.MUR; SPEECH.BIN is read as .BIN by its first
# byte. Each shows the panel and waveform that the browser's load showed.
named_run() {  # argument screen-expected keys-to-leave...
    local arg=$1 screen=$2
    shift 2
    rm -f trace2
    MURMEX_SOUND=silence MURMEX_SOUND_UNPACED=1 MURMEX_SOUND_TRACE=$WORK/trace2 start_murmex stdout stderr "$arg"
    expect_screen "$win" "$screen" "$UPPER" "named-$arg"
    keys "$win" w 1
    wait_lines trace2 2
    [ "$(cat trace2)" = "$expected_listen" ] || fail "listening to $arg: $(cat trace2)"
    keys "$win" "$1"
    expect_screen "$win" "$L_ASK_SAVED" "$LOWER" "ask-saved-$arg"
    last_key "$win" "$2"
    wait_exit "$pid" 20
    expect_exit_0 "$1 $2 with $arg" stderr
}
named_run speech "$speech_mur_screen" F1 y
named_run SPEECH.BIN "$speech_bin_screen" x Y

# ---- murplay on the files murmex saved ------------------------------------------------
MURMEX_SOUND=silence MURMEX_SOUND_UNPACED=1 MURMEX_SOUND_TRACE=$WORK/trace3 MURMEX_DOS_TEXT=1 \
    "$MURPLAY" SPEECH /D WHOLE CHIME >played.txt </dev/null || fail "murplay: exit $?"
cmp -s played.txt <(printf 'Murplay - plays .MUR sound files\r\n\nLoading: SPEECH.MUR WHOLE.MUR The whole recording\r\nCHIME.MUR Testing one two\r\n\r\n') ||
    fail "murplay printed $(od -c played.txt)"
# The nodes lie back to back from 3000:0000, each 90 bytes before its samples.
second=$((0x30000 + 90 + length)) third=$((0x30000 + 180 + length + BUFFER))
expected_play=$(
    printf 'play AH=01 AL=03 BX=00A6 CX=%04X linear=%05X hash=%s\n' "$length" $((0x30000 + 90)) "$block_hash"
    printf 'play AH=01 AL=03 BX=00A6 CX=4000 linear=%05X hash=%s\n' $((second + 90)) "$(fnv_file whole.mur 86 16384)"
    printf 'play AH=01 AL=03 BX=00A6 CX=%04X linear=%05X hash=%s\n' $((BUFFER - 16384)) $((second + 90 + 16384)) \
        "$(fnv_file whole.mur $((86 + 16384)) $((BUFFER - 16384)))"
    printf 'play AH=01 AL=03 BX=00A6 CX=%04X linear=%05X hash=%s\n' "$length" $((third + 90)) "$block_hash"
)
[ "$(cat trace3)" = "$expected_play" ] || fail "murplay's trace: $(cat trace3) expected $expected_play"

echo "editor: Edit Parms, Record, F, B, Save .MUR and .BIN, the browser, W, 1, Playback, the close button, named files and murplay as expected"
