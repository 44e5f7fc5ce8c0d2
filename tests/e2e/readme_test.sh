#!/usr/bin/env bash
# README.md's "A first recording", followed as a user follows it: the keys
# and words of its steps (read from the README by readme_steps.py, so the
# two cannot drift) typed into murmex's window, a file of speech standing
# for the microphone, then the step's murplay line, whose output must be
# what the README shows. On the way: the buffer of five seconds (five
# record calls of 3600 bytes at 3600 bytes a second, and the panel as it
# shows 18000 bytes and 5.00 s), the window's title with the unsaved mark
# and then the saved file's name, and the file as murplay reads it.
# README_UNDER_TEST=FILE follows another copy of the README instead (one
# with a step changed shows the test fail).
source "$(dirname "$0")/lib.sh"
README=$E2E_DIR/../../README.md
start_display 800x600
cd "$WORK"
export LC_ALL=C

# The panel after Edit Parms with the Buffer Size at 18000 (as in
# editor_test.sh, where the same keys set it).
G_PARMS_DONE=36c492625b464a42
BUFFER_START=$((0x31450))    # the SampleBuffer: 3000:0000 + 5200

"$PYTHON" "$E2E_DIR/readme_steps.py" "${README_UNDER_TEST:-$README}" >steps || fail "the README's steps do not read"
[ "$(grep -c '^step ' steps)" -eq 5 ] || fail "the README's first recording has other steps: $(cat steps)"

espeak-ng -w said.wav "Testing one two" || fail "espeak-ng"
sox said.wav speech.wav pad 1.5 1.5 || fail "sox"
MURMEX_SOUND_IN=$WORK/speech.wav MURMEX_SOUND_OUT=$WORK/played.wav MURMEX_SOUND_UNPACED=1 \
    MURMEX_SOUND_TRACE=$WORK/trace start_murmex stdout stderr

title_is() {  # title what
    local name="" deadline
    deadline=$(until_secs 10)
    while in_time "$deadline"; do
        name=$(xdotool getwindowname "$win" 2>/dev/null || true)
        [ "$name" = "$1" ] && return
        sleep 0.05
    done
    fail "$2: the window's title is '$name', not '$1'"
}
title_is murmex "at the start"

# What each step leaves, looked at once its keys are typed.
after_step() {
    case $1 in
    1) expect_screen "$win" "$G_PARMS_DONE" "$FULL" "readme-buffer" ;;
    2)
        wait_lines trace 5
        [ "$(wc -l <trace)" -eq 5 ] || fail "Record made $(wc -l <trace) calls: $(cat trace)"
        for k in 0 1 2 3 4; do
            want=$(printf 'record AH=01 AL=02 BX=00A6 CX=0E10 linear=%05X hash=' $((BUFFER_START + 3600 * k)))
            [ "$(line_of trace $((k + 1)) | cut -c1-${#want})" = "$want" ] ||
                fail "record call $k: $(line_of trace $((k + 1))), expected $want..."
        done
        title_is "murmex - *Untitled" "after Record"
        ;;
    3) wait_settled "$win" "" "$UPPER" >/dev/null ;;
    4)
        wait_lines trace 6
        block=$(line_of trace 6)
        [[ $block =~ ^play\ AH=01\ AL=03\ BX=00A6\ CX=([0-9A-F]{4})\ linear=[0-9A-F]{5}\ hash=([0-9a-f]{16})$ ]] ||
            fail "B: $block"
        length=$((0x${BASH_REMATCH[1]})) block_hash=${BASH_REMATCH[2]}
        ((length > 1800)) || fail "B played only $length bytes: F did not find the word"
        ;;
    5)
        wait_exit "$pid" 20
        expect_exit_0 "X and Y" stderr
        ;;
    esac
}

# The keys of each step, then what it leaves. The title is looked at after
# Save's last Enter, before X ends the editor.
step=0
while read -r what rest; do
    case $what in
    step)
        [ "$step" -eq 0 ] || after_step "$step"
        step=$rest
        ;;
    key)
        [ "$step" -eq 5 ] && [ "$rest" = x ] && title_is "murmex - SPEECH.MUR" "after Save"
        if [ "$step" -eq 5 ] && [ "$rest" = y ]; then last_key "$win" y; else keys "$win" "$rest"; fi
        ;;
    text) type_text "$win" "$rest" ;;
    esac
done < <(grep -E '^(step|key|text) ' steps)
after_step "$step"

# The file: the block B played, at 3600 bytes a second, described.
[ -f speech.mur ] || fail "no speech.mur: $(ls)"
[ "$(le speech.mur 80 2)" -eq 3600 ] || fail "speech.mur: bytesPerSecond $(le speech.mur 80 2)"
[ "$(le speech.mur 82 4)" -eq "$length" ] || fail "speech.mur: byteCount $(le speech.mur 82 4), B played $length"
[ "$(stat -c %s speech.mur)" -eq $((86 + length)) ] || fail "speech.mur: $(stat -c %s speech.mur) bytes"
[ "$(fnv_file speech.mur 86 "$length")" = "$block_hash" ] || fail "speech.mur holds other bytes than B played"

# The murplay step, its program from this build, its output as shown.
command=$(sed -n 's/^command //p' steps)
[ -n "$command" ] || fail "the README shows no murplay line"
read -r -a words <<<"$command"
[ "${words[0]}" = build/release/murplay ] || fail "the README's murplay line: $command"
MURMEX_SOUND=silence MURMEX_SOUND_UNPACED=1 "$MURPLAY" "${words[@]:1}" >played.txt 2>played.err </dev/null ||
    fail "$command: exit $?: $(cat played.err)"
sed -n 's/^output //p; s/^output$//p' steps >shown.txt
cmp -s <(sed -e :a -e '/^\n*$/{$d;N;ba' -e '}' played.txt) shown.txt ||
    fail "$command printed $(od -c played.txt), the README shows $(od -c shown.txt)"

echo "readme: the first recording's steps as the README gives them, the buffer of 5 s, the title, speech.mur and murplay /D as shown"
