#!/usr/bin/env bash
# Signals and murmex. SIGTERM, SIGHUP and SIGINT, each in turn, end murmex
# with a recording not saved: it keeps the whole recording as
# $XDG_STATE_HOME/murmex/REC0000n.MUR, says where on stderr, and ends as the
# signal ends a program; the file holds what the driver recorded, byte for
# byte, and loads back and plays the same bytes. With nothing unsaved a
# signal writes nothing; in the middle of a long Record it ends at once. Under a file-size limit Save reports the disk-full
# error, and the editor goes on (SIGXFSZ is ignored).
source "$(dirname "$0")/lib.sh"
start_display 800x600
cd "$WORK"
export LC_ALL=C MURMEX_SOUND_UNPACED=1
STATE_DIR=$XDG_STATE_HOME/murmex
BUFFER=453552   # the whole SampleBuffer, as at start-up: 126 pieces of 3600 bytes
PIECES=126
L_DISK_FULL=f596ed2f35dfa3fd   # "ERROR: Disk full, file NOT successfully saved"
L_MENU_PLAYBACK=a5be1f994c9f0c17

# Noise, so that every piece of the recording differs.
sox -R -n -r 48000 -c 1 -b 16 noise.wav synth 130 whitenoise vol 0.5 || fail "sox"

# Fails unless file $1 is a .MUR of the whole buffer whose pieces hash as
# the record calls of trace $2 did, with a description naming signal $3.
check_kept() {  # file trace signal
    [ -f "$1" ] || fail "no $1"
    [ "$(stat -c %s "$1")" -eq $((86 + BUFFER)) ] || fail "$1: $(stat -c %s "$1") bytes"
    [ "$(le "$1" 80 2)" -eq 3600 ] || fail "$1: speed $(le "$1" 80 2)"
    [ "$(le "$1" 82 4)" -eq "$BUFFER" ] || fail "$1: byte count $(le "$1" 82 4)"
    "$PYTHON" - "$1" "$2" "$3" "$PIECES" <<'PY' || fail "$1 does not hold what was recorded"
import re, sys
name, trace, signal, pieces = sys.argv[1], sys.argv[2], sys.argv[3], int(sys.argv[4])
data = open(name, "rb").read()
text = data[:80].split(b"\0")[0].decode("ascii")
assert re.fullmatch(r"Kept \d{4}-\d\d-\d\d \d\d:\d\d:\d\d, not saved when murmex got " + signal, text), text
n = len(text)
assert data[n + 1:78] == b"\xfa" * (77 - n) and data[78:80] == b"\0\0", data[:80]
records = [l for l in open(trace) if l.startswith("record ")]
assert len(records) == pieces, len(records)
for i, line in enumerate(records):
    h = 0xcbf29ce484222325
    for b in data[86 + 3600 * i:86 + 3600 * (i + 1)]:
        h = ((h ^ b) * 0x100000001b3) & 0xffffffffffffffff
    assert line.rstrip().endswith("hash=%016x" % h), (i, line)
PY
}

n=0
for sig in TERM HUP INT; do
    n=$((n + 1))
    rm -f trace
    MURMEX_SOUND_IN=$WORK/noise.wav MURMEX_SOUND_TRACE=$WORK/trace start_murmex stdout stderr
    keys "$win" r space
    wait_lines trace "$PIECES"
    expect_screen "$win" "$L_MENU_RECORD" "$LOWER" "menu-after-record-$sig"
    kill -s "$sig" "$pid"
    wait_exit "$pid" 20
    code=$((128 + $(kill -l "$sig")))
    [ "$EXIT_CODE" -eq "$code" ] || fail "SIG$sig: exit code $EXIT_CODE, not $code"
    file=$STATE_DIR/REC0000$n.MUR
    said="murmex: the recording that was not saved is kept in $file"
    if [ "$n" -gt 1 ]; then
        s=s; [ "$n" -eq 2 ] && s=
        is=are; [ "$n" -eq 2 ] && is=is
        said="murmex: $((n - 1)) recording$s not saved $is kept in $STATE_DIR (murmex --kept lists them)"$'\n'"$said"
    fi
    [ "$(cat stderr)" = "$said" ] || fail "SIG$sig: on stderr: $(cat stderr)"
    check_kept "$file" trace "SIG$sig"
    cp trace "trace.$sig"
done
[ "$(ls "$STATE_DIR")" = "$(printf 'REC00001.MUR\nREC00002.MUR\nREC00003.MUR')" ] || fail "kept: $(ls "$STATE_DIR")"

# A kept recording loads back byte for byte: Playback plays its pieces.
(
    cd "$STATE_DIR"
    rm -f "$WORK/trace"
    MURMEX_SOUND=silence MURMEX_SOUND_TRACE=$WORK/trace start_murmex "$WORK/stdout" "$WORK/stderr" REC00002.MUR
    keys "$win" p
    wait_lines "$WORK/trace" "$PIECES"
    expect_screen "$win" "$L_MENU_PLAYBACK" "$LOWER" "menu-after-playback"
    keys "$win" x
    last_key "$win" y
    wait_exit "$pid" 20
    [ "$EXIT_CODE" -eq 0 ] || fail "the load-back run: exit code $EXIT_CODE"
)
played=$(grep '^play ' trace | sed 's/.*hash=//')
recorded=$(grep '^record ' trace.HUP | sed 's/.*hash=//')
[ "$played" = "$recorded" ] || fail "REC00002.MUR did not play what was recorded"
[ "$(cat stderr)" = "murmex: 3 recordings not saved are kept in $STATE_DIR (murmex --kept lists them)" ] ||
    fail "the start-up line: $(cat stderr)"

# Nothing unsaved: the signal ends murmex and nothing is written.
MURMEX_SOUND=silence start_murmex stdout stderr
kill -s TERM "$pid"
wait_exit "$pid" 20
[ "$EXIT_CODE" -eq 143 ] || fail "nothing unsaved: exit code $EXIT_CODE"
[ "$(ls "$STATE_DIR" | wc -l)" -eq 3 ] || fail "nothing unsaved, yet kept: $(ls "$STATE_DIR")"
[ "$(cat stderr)" = "murmex: 3 recordings not saved are kept in $STATE_DIR (murmex --kept lists them)" ] ||
    fail "nothing unsaved: on stderr: $(cat stderr)"

# A signal in the middle of a Record in real time (126 s) ends it at once:
# the driver's calls that remain return without recording, and what was
# recorded up to then is kept.
rm -f trace
env -u MURMEX_SOUND_UNPACED MURMEX_SOUND=silence MURMEX_SOUND_TRACE=$WORK/trace "$MURMEX" >stdout 2>stderr &
pid=$!
win=$(wait_window murmex "$pid") || fail "murmex ended before its window showed: $(cat stderr)"
keys "$win" r space
wait_lines trace 2
kill -s TERM "$pid"
wait_exit "$pid" 5
[ "$EXIT_CODE" -eq 143 ] || fail "SIGTERM in Record: exit code $EXIT_CODE"
[ "$(grep -c '^record ' trace)" -lt 10 ] || fail "Record went on after SIGTERM: $(wc -l <trace) calls"
[ "$(stat -c %s "$STATE_DIR/REC00004.MUR")" -eq $((86 + BUFFER)) ] || fail "no whole REC00004.MUR"
[ "$(od -An -tx1 -j 86 -N 4 "$STATE_DIR/REC00004.MUR" | tr -d ' ')" = 55555555 ] || fail "REC00004.MUR lacks the quiet recorded"

# A file-size limit of 20 KiB: Save of the 453552-byte buffer reports a full
# disk, the partial file stays, and murmex goes on and ends with 0.
rm -rf "$STATE_DIR"
printf '#!/usr/bin/env bash\nulimit -f 20\nexec %s "$@"\n' "$MURMEX" >limited-murmex
chmod +x limited-murmex
MURMEX=$WORK/limited-murmex MURMEX_SOUND=silence start_murmex stdout stderr
keys "$win" s
type_text "$win" big
keys "$win" Return Return
expect_screen "$win" "$L_DISK_FULL" "$LOWER" disk-full
[ "$(stat -c %s big.mur)" -eq 20480 ] || fail "big.mur: $(stat -c %s big.mur) bytes"
keys "$win" space x
last_key "$win" y
wait_exit "$pid" 20
expect_exit_0 "eXit after the disk-full error" stderr
echo "signals: SIGTERM, SIGHUP and SIGINT keep the unsaved recording byte for byte; nothing unsaved, nothing kept; a file-size limit is a full disk"
