#!/usr/bin/env bash
# Importing a sound file: MURMEX_SOUND_IN alone makes Record read the file,
# at once rather than in real time, while playing still goes to the sound
# card (SDL's disk driver here, which writes what it plays to a file).
source "$(dirname "$0")/lib.sh"
start_display
cd "$WORK"

espeak-ng -w said.wav "Testing one two" || fail "espeak-ng"
sox said.wav speech.wav pad 1.5 1.5 || fail "sox"

export SDL_AUDIODRIVER=disk SDL_DISKAUDIOFILE=$WORK/card.raw
MURMEX_SOUND_IN=$WORK/speech.wav MURMEX_SOUND_TRACE=$WORK/trace start_murmex stdout stderr

# Record fills the whole buffer of 125.98 s: 125 seconds and the rest.
keys "$win" r space
started=$(now_ms)
wait_lines trace 126 60
took=$(($(now_ms) - started))
((took < 40000)) || fail "126 s recorded from a file took ${took} ms"
[ "$(grep -c '^record ' trace)" -eq 126 ] || fail "Record made other calls: $(head -n 3 trace)"

# F marks the words, B plays them: through the sound card.
keys "$win" f
sleep 1
keys "$win" b
wait_lines trace 127
[[ $(line_of trace 127) =~ ^play\ AH=01\ AL=03\ BX=00A6\ CX=([0-9A-F]{4}) ]] || fail "B: $(line_of trace 127)"
block=$((0x${BASH_REMATCH[1]}))
((block > 1800)) || fail "B played only $block bytes"

# The card's device closes once the sound is out; then its file is whole.
sleep 1.5
"$PYTHON" - "$WORK/card.raw" <<'PY' || fail "the sound card got no sound"
import array, sys
a = array.array('f', open(sys.argv[1], 'rb').read())
loud = sum(1 for x in a if abs(x) > 0.1)
print(f"card: {len(a)} samples, {loud} loud")
sys.exit(0 if loud > 4800 else 1)
PY

keys "$win" x
sleep 0.2
last_key "$win" y
wait_exit "$pid" 20
expect_exit_0 "eXit and Y after the import" stderr
echo "import: 126 s recorded from a file in ${took} ms, the block heard through the sound card"
