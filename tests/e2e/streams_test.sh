#!/usr/bin/env bash
# The programs' exit statuses whatever happens to their standard streams: a
# reader that went away is a failed write, said on stderr, not a death by
# SIGPIPE; a SIGHUP after the output is gone ends with 129; and murplay's
# WAV output is readable up to what was written when a write fails.
source "$(dirname "$0")/lib.sh"
cd "$WORK"
export MURMEX_SOUND=silence MURMEX_SOUND_UNPACED=1 LC_ALL=C

make_mur() {  # name count
    {
        printf 'D\0'
        head -c 78 /dev/zero
        printf '\x10\x0e'
        printf "\\x$(printf %02x $(($2 & 255)))\\x$(printf %02x $((($2 >> 8) & 255)))\\x00\\x00"
        head -c "$2" /dev/zero | tr '\0' '\125'
    } >"$1"
}
make_mur A.MUR 3600

# murplay (and last murmex), its stdout a pipe whose reader is gone, its
# stdin a pipe that stays open, then (when asked) a signal once it waits for
# the /P key, that is once it has written its text. Prints the exit status
# and stderr of each run: the text, the text and SIGHUP, the WAV, --help and
# murmex --version.
"$PYTHON" - "$MURPLAY" "$MURMEX" >closed.txt <<'EOF'
import os, signal, subprocess, sys, time
murplay = sys.argv[1]
def run(args, env_extra, signal_when_waiting=None):
    r, w = os.pipe()
    os.close(r)
    key_r, key_w = os.pipe()
    env = dict(os.environ, **env_extra)
    p = subprocess.Popen([murplay] + args, stdin=key_r, stdout=w, stderr=subprocess.PIPE, env=env)
    os.close(w)
    os.close(key_r)
    if signal_when_waiting:
        # Waiting in read(0): it has written all it writes before the key.
        deadline = time.monotonic() + 30
        while time.monotonic() < deadline:
            try:
                with open(f"/proc/{p.pid}/syscall") as f:
                    fields = f.read().split()
                if fields[:2] == ["0", "0x0"]:
                    break
            except OSError:
                pass
            time.sleep(0.02)
        else:
            print("never waited for the key")
        p.send_signal(signal_when_waiting)
    err = p.stderr.read().decode(errors="replace").strip()
    code = p.wait()
    os.close(key_w)
    print(128 - code if code < 0 else code, err.replace("\n", " | "))
run(["A"], {})
run(["A", "/P", "A"], {}, signal.SIGHUP)
run(["A"], {"MURMEX_SOUND_OUT": "-", "MURMEX_SOUND": "wav"})
run(["--help"], {})
murplay = sys.argv[2]
run(["--version"], {})
EOF
sed -n 1p closed.txt | grep -q '^1 murplay: cannot write the text on standard output (Broken pipe)$' ||
    fail "murplay into a closed pipe: $(sed -n 1p closed.txt)"
sed -n 2p closed.txt | grep -q '^129 ' || fail "SIGHUP after the output went: $(sed -n 2p closed.txt)"
sed -n 3p closed.txt | grep -q '^1 .*cannot write the sound to standard output (Broken pipe)' ||
    fail "the WAV into a closed pipe: $(sed -n 3p closed.txt)"
sed -n 4p closed.txt | grep -q '^1 murplay: cannot write to standard output (Broken pipe)$' ||
    fail "murplay --help into a closed pipe: $(sed -n 4p closed.txt)"
sed -n 5p closed.txt | grep -q '^1 murmex: cannot write to standard output (Broken pipe)$' ||
    fail "murmex --version into a closed pipe: $(sed -n 5p closed.txt)"

# A file-size limit: the WAV ends where the limit cut it, and its header
# says so; the status says the sound was not all written.
status=0
(ulimit -f 20 && MURMEX_SOUND=wav MURMEX_SOUND_OUT=$WORK/cut.wav "$MURPLAY" A A >/dev/null 2>cut.err) || status=$?
[ "$status" = 1 ] || fail "WAV under ulimit -f: exit $status: $(cat cut.err)"
grep -q 'cannot write the sound file' cut.err || fail "WAV under ulimit -f said: $(cat cut.err)"
size=$(stat -c %s cut.wav)
((size == 20480)) || fail "WAV under ulimit -f: $size bytes, not the 20480 of the limit"
data=$(od -An -tu4 -j40 -N4 cut.wav | tr -d ' ')
riff=$(od -An -tu4 -j4 -N4 cut.wav | tr -d ' ')
((data == (size - 44) / 2 * 2)) || fail "WAV under ulimit -f: data size $data of $size bytes"
((riff == data + 36)) || fail "WAV under ulimit -f: RIFF size $riff for data $data"
[ "$(soxi -s cut.wav)" = $((data / 2)) ] || fail "WAV under ulimit -f: $(soxi cut.wav 2>&1)"

# A closed standard output: no file the program opens takes its number, so
# the sound or the .MUR meant for it is a failed write, not a success with
# the bytes in a temporary file.
status=0
MURMEX_SOUND=wav MURMEX_SOUND_OUT=- "$MURPLAY" A A >&- 2>played.err || status=$?
[ "$status" = 1 ] || fail "murplay's WAV into a closed stdout: exit $status: $(cat played.err)"
grep -q '^murplay: cannot write the sound to standard output (Bad file descriptor)$' played.err ||
    fail "murplay's WAV into a closed stdout said: $(cat played.err)"
MURCONV=$BUILD/murconv
if [ -x "$MURCONV" ]; then
    status=0
    "$MURCONV" --to=wav A.MUR a.wav
    cat a.wav | "$MURCONV" - - >&- 2>conv.err || status=$?
    [ "$status" = 1 ] || fail "murconv from a pipe into a closed stdout: exit $status: $(cat conv.err)"
    [ "$(cat conv.err)" = "murconv: standard output: cannot write (Bad file descriptor)" ] ||
        fail "murconv into a closed stdout said: $(cat conv.err)"
fi

# The slowest speed decoded at the highest rate into a pipe: each sample
# byte becomes 1920 samples, and the memory stays that of a few pieces
# (it was 357 MB for any such file of 16 KB and more).
if [ -x "$MURCONV" ]; then
    "$PYTHON" - <<'EOF'
import struct
with open("SLOW.MUR", "wb") as f:
    f.write(b"D\0" + bytes(78) + struct.pack("<hI", 100, 40000) + bytes([0x5A, 0x33, 0xC3, 0x0F]) * 10000)
EOF
    peak=$("$PYTHON" -c 'import resource, subprocess, sys
code = subprocess.run(sys.argv[1:], stdout=subprocess.DEVNULL).returncode
print(code, resource.getrusage(resource.RUSAGE_CHILDREN).ru_maxrss)' "$MURCONV" -s 192000 --to=wav SLOW.MUR -)
    set -- $peak
    [ "$1" = 0 ] || fail "murconv at 100 bytes per second into 192 kHz: exit $1"
    (($2 < 65536)) || fail "murconv at 100 bytes per second into 192 kHz took $2 KB"
fi

# murmex: a note on stderr into a closed pipe at the start, then SIGHUP.
start_display
mkdir .hidden
make_mur .hidden/x.mur 100
"$PYTHON" -c 'import os, sys
r, w = os.pipe(); os.close(r); os.dup2(w, 2); os.execv(sys.argv[1], sys.argv[1:])' "$MURMEX" .hidden/x.mur &
pid=$!
win=$(wait_window murmex "$pid") || fail "murmex with a closed stderr ended before its window"
kill -HUP "$pid"
wait_exit "$pid" 20
[ "$EXIT_CODE" = 129 ] || fail "murmex: SIGHUP with its stderr gone ended $EXIT_CODE"

echo "streams: closed pipes are failed writes with a status, SIGHUP ends 129, a WAV cut by a file-size limit stays readable"
