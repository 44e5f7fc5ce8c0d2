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

# murmex FILE with a sound file: the next Record records it (one line on
# stderr says so), the one after it the input chosen (quiet here), and
# the editor starts empty in the file's directory; a file of no kind it
# takes is said in one line and the editor starts empty all the same.
unset SDL_DISKAUDIOFILE
export SDL_AUDIODRIVER=dummy MURMEX_SOUND=silence MURMEX_SOUND_UNPACED=1
mkdir -p "$WORK/sounds"
cp speech.wav "$WORK/sounds/hello.wav"
rm -f trace
MURMEX_SOUND_TRACE=$WORK/trace start_murmex stdout stderr sounds/hello.wav
[ "$(cat stderr)" = "murmex: sounds/hello.wav: press R to record it" ] || fail "murmex hello.wav said: $(cat stderr)"
keys "$win" r space   # R goes on past the line to Record, which starts on the space
wait_lines trace 126 60
keys "$win" r space  # a new Record: the first is kept first, as any recording not saved
wait_lines trace 252 60
first=$(line_of trace 1 | sed 's/.*hash=//')
quiet=$(line_of trace 127 | sed 's/.*hash=//')
[ "$first" != "$quiet" ] || fail "the first Record did not record the file"
[ "$(sed -n '127,251p' trace | sed 's/.*hash=//' | sort -u)" = "$quiet" ] ||
    fail "the second Record recorded something other than quiet: $(sed -n '127,130p' trace)"
keys "$win" x
sleep 0.2
last_key "$win" y
wait_exit "$pid" 20
[ "$EXIT_CODE" -eq 0 ] || fail "murmex hello.wav: exit code $EXIT_CODE: $(cat stderr)"
ls "$XDG_STATE_HOME/murmex/" | grep -q '^REC0000[0-9].MUR$' || fail "the first recording was not kept before the second"

printf 'Shopping: milk and bread\n' >"$WORK/sounds/notes.txt"
start_murmex stdout stderr sounds/notes.txt
grep -qx "murmex: sounds/notes.txt: not a .MUR, .BIN or sound file; the editor starts empty" stderr ||
    fail "murmex notes.txt said: $(cat stderr)"
grep -qx "murmex: 1 recording not saved is kept in $XDG_STATE_HOME/murmex (murmex --kept lists them)" stderr ||
    fail "murmex notes.txt, after a recording was kept: $(cat stderr)"
keys "$win" Escape x
sleep 0.2
last_key "$win" y
wait_exit "$pid" 20
[ "$EXIT_CODE" -eq 0 ] || fail "murmex notes.txt: exit code $EXIT_CODE"
echo "import: 126 s recorded from a file in ${took} ms, the block heard through the sound card; murmex hello.wav records it once"
