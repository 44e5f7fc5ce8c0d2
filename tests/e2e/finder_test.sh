#!/usr/bin/env bash
# The editor's central promise, as a user tries it with a loud or a quiet
# microphone: words whose first or last sounds are fricatives and stops
# ("six", "stop", "ship", "fish", "left", "right": a final /t/ after its
# closure) and a sentence, each spoken by espeak-ng between 1.5 s of quiet
# with its peak at -6, -18 and -30 dBFS, recorded from a WAV file through
# Record, found with F and played with B. The block that B plays holds the
# whole word, first and last sounds included (at most 20 ms of it outside
# the marks), with at most 60 ms of quiet beyond either edge.
EDGES=$(cd "$(dirname "$0")" && pwd)/true_edges.py
source "$(dirname "$0")/lib.sh"
start_display 800x600
cd "$WORK"
export LC_ALL=C

BUFFER_START=$((0x31450))    # the SampleBuffer: 3000:0000 + 5200
RATE=3600

try_word() {  # text peak-dBFS rate-Hz
    local text=$1 peak=$2 rate=$3
    rm -f trace played.wav
    espeak-ng -w said.wav "$text" || fail "espeak-ng"
    sox said.wav -b 16 speech.wav rate "$rate" norm "$peak" pad 1.5 1.5 || fail "sox"
    read -r true_start true_end < <(python3 "$EDGES" speech.wav) || fail "no edges in \"$text\" at $peak dBFS"
    local seconds
    seconds=$(awk -v e="$true_end" 'BEGIN { printf "%d", e + 2.5 }')
    MURMEX_SOUND_IN=$WORK/speech.wav MURMEX_SOUND_OUT=$WORK/played.wav MURMEX_SOUND_UNPACED=1 \
        MURMEX_SOUND_TRACE=$WORK/trace start_murmex stdout stderr
    # Edit Parms: a buffer of `seconds` seconds.
    keys "$win" e End BackSpace BackSpace BackSpace BackSpace BackSpace BackSpace
    type_text "$win" $((seconds * RATE))
    keys "$win" Return Escape
    local before
    before=$(screen_hash "$win" "$UPPER")
    keys "$win" r space
    wait_lines trace "$seconds"
    local recorded
    recorded=$(wait_settled "$win" "$before" "$UPPER")
    keys "$win" f
    wait_settled "$win" "$recorded" "$UPPER" >/dev/null
    keys "$win" b
    wait_lines trace $((seconds + 1))
    local block
    block=$(line_of trace $((seconds + 1)))
    [[ $block =~ ^play\ AH=01\ AL=03\ BX=00A6\ CX=([0-9A-F]{4})\ linear=([0-9A-F]{5}) ]] || fail "\"$text\" at $peak dBFS: B played $block"
    local length=$((0x${BASH_REMATCH[1]})) start=$((0x${BASH_REMATCH[2]} - BUFFER_START))
    # Milliseconds of the word outside the block and of quiet inside it.
    read -r cut_start cut_end extra_start extra_end < <(awk -v s="$start" -v n="$length" -v r="$RATE" \
        -v ts="$true_start" -v te="$true_end" 'BEGIN {
            ms = 1000 * s / r; me = 1000 * (s + n) / r; ts *= 1000; te *= 1000
            printf "%d %d %d %d\n", ms - ts, te - me, ts - ms, me - te }')
    echo "\"$text\" at $peak dBFS: word $true_start-$true_end s, block $(awk -v s="$start" -v n="$length" -v r="$RATE" \
        'BEGIN { printf "%.3f-%.3f s", s / r, (s + n) / r }')"
    ((cut_start <= 20)) || fail "\"$text\" at $peak dBFS: the block starts $cut_start ms into the word"
    ((cut_end <= 20)) || fail "\"$text\" at $peak dBFS: the block ends $cut_end ms before the word does"
    ((extra_start <= 60 && extra_end <= 60)) || fail "\"$text\" at $peak dBFS: $extra_start / $extra_end ms of quiet in the block"
    # The played block is in the WAV: as long as the block, and not quiet.
    keys "$win" x
    last_key "$win" y
    wait_exit "$pid" 20
    expect_exit_0 "\"$text\" at $peak dBFS" stderr
    local played
    played=$(soxi -D played.wav)
    awk -v p="$played" -v n="$length" -v r="$RATE" 'BEGIN { exit !(p > n / r - 0.01 && p < n / r + 0.05) }' ||
        fail "\"$text\" at $peak dBFS: $played s played for a block of $length bytes"
    sox played.wav -n stat 2>&1 | awk '/RMS +amplitude/ { exit !($3 > 0.05) }' || fail "\"$text\" at $peak dBFS: the block played quiet"
}

# A microphone's rate by turns: espeak-ng's own 22050 Hz, 48000 and 44100 Hz.
for level in "-6 22050" "-18 48000" "-30 44100"; do
    for text in six stop ship fish left right "Please record this sentence."; do
        try_word "$text" $level
    done
done
echo "finder: six, stop, ship, fish, left, right and a sentence at -6, -18 and -30 dBFS recorded, found and played whole"
