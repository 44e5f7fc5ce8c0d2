#!/usr/bin/env bash
# The page's browser test: a spoken word between stretches of quiet as the
# fake microphone's sound, the desktop's pictures and file of the same steps
# (web_reference), the page served as `./dev web` serves it, chromium driven
# by page_test.js (serve.py also tried on another address), the exported file
# played by the desktop's murplay, and the exported WAV file played by sox and
# held against what murplay played.
#   tests/web/page_test.sh WEB_REFERENCE MURPLAY PAGE_DIR NODE_MODULES
set -euo pipefail
reference=$1 murplay=$2 page=$3 modules=$4
here=$(cd "$(dirname "$0")" && pwd)
fail() { echo "page test: $*"; exit 1; }
[ -f "$page/murmex.wasm" ] || fail "no page in $page: ./dev web (or ./dev test) builds it"
[ -d "$modules/puppeteer-core" ] || fail "no puppeteer-core in $modules: ./dev test installs it"

# The page's files, compressed as a server sends them, stay within 160 KB.
size=$(for f in "$page"/*; do gzip -9c "$f" | wc -c; done | awk '{ n += $1 } END { print n }')
[ "$size" -le $((160 * 1024)) ] || fail "the page's files are $size bytes compressed, above 160 KB"

work=$(mktemp -d /tmp/mwebXXXXXX)
server=
pulse=
cleanup() {
    [ -n "$server" ] && kill "$server" 2>/dev/null
    [ -n "$pulse" ] && kill "$pulse" 2>/dev/null
    [ -n "${MURMEX_KEEP_WORK:-}" ] && echo "page test: kept $work" || rm -rf "$work"
}
trap cleanup EXIT

# "six": a word with fricatives at both ends, 1 s of quiet before, 1.5 s after.
espeak-ng -w "$work/said.wav" six
sox "$work/said.wav" -r 48000 -c 1 -b 16 "$work/speech.wav" pad 1 1.5
seconds=4
"$reference" "$work" "$work/speech.wav" "$seconds" || fail "web_reference failed"

# The server on a free port, which it prints.
python3 "$here/../../web/serve.py" "$page" 0 >"$work/server.out" 2>&1 &
server=$!
for _ in $(seq 100); do
    grep -q 'http://' "$work/server.out" && break
    sleep 0.1
done
url=$(grep -o 'http://[^ ]*' "$work/server.out") || fail "the server did not start"

# Asked for another address, the server is there and not on 127.0.0.1.
python3 "$here/../../web/serve.py" "$page" 0 127.0.0.2 >"$work/other.out" 2>&1 &
other=$!
for _ in $(seq 100); do
    grep -q 'http://' "$work/other.out" && break
    sleep 0.1
done
port=$(grep -oE ':[0-9]+/' "$work/other.out" | tr -d ':/') || fail "the server for 127.0.0.2 did not start"
answers() { python3 -c 'import sys, urllib.request; urllib.request.urlopen(sys.argv[1], timeout=5)' "$1" 2>/dev/null; }
answers "http://127.0.0.2:$port/" && ! answers "http://127.0.0.1:$port/" || fail "serve.py did not serve where it was asked"
kill "$other"

# Each file comes gzip-compressed to a client that accepts it (the bytes of
# the file once decompressed), as it is to one that does not; the page as
# sent stays within 160 KB.
python3 - "$url" "$page" <<'EOF' || fail "serve.py did not serve the files compressed"
import gzip, os, sys, urllib.request
url, page = sys.argv[1], sys.argv[2]
sent = 0
for name in sorted(os.listdir(page)):
    want = open(os.path.join(page, name), "rb").read()
    for accept, encoded in (("gzip, deflate, br", not name.endswith(".png")), ("identity", False), ("gzip;q=0", False)):
        request = urllib.request.Request(url + name, headers={"Accept-Encoding": accept})
        with urllib.request.urlopen(request, timeout=5) as answer:
            body = answer.read()
            encoding = answer.headers.get("Content-Encoding")
        assert (encoding == "gzip") == encoded, (name, accept, encoding)
        assert (gzip.decompress(body) if encoded else body) == want, (name, accept)
        if accept.startswith("gzip,"):
            sent += len(body)
assert sent <= 160 * 1024, f"the page is sent as {sent} bytes, above 160 KB"
print(f"page test: the page is sent as {sent} bytes")
EOF

# Firefox runs no AudioContext without a sound server (chromium has its
# own fake output): a private PulseAudio with a null sink for its walk.
if command -v firefox-esr >/dev/null && command -v pulseaudio >/dev/null && command -v pactl >/dev/null; then
    mkdir -m 700 "$work/pulse"
    XDG_RUNTIME_DIR=$work/pulse pulseaudio -n --daemonize=no --exit-idle-time=-1 --disallow-exit \
        --load=module-native-protocol-unix --load=module-always-sink >/dev/null 2>&1 &
    pulse=$!
    for _ in $(seq 100); do
        XDG_RUNTIME_DIR=$work/pulse pactl info >/dev/null 2>&1 && break
        sleep 0.1
    done
    XDG_RUNTIME_DIR=$work/pulse pactl load-module module-null-sink sink_name=page rate=48000 channels=1 >/dev/null &&
        XDG_RUNTIME_DIR=$work/pulse pactl set-default-sink page &&
        export MURMEX_FIREFOX_SOUND=$work/pulse || fail "the sound server for Firefox did not start"
fi

NODE_PATH=$modules node "$here/page_test.js" "$url" "$work" "$work/speech.wav" "$seconds" "$work" "$page"

# The exported file plays on the desktop.
MURMEX_SOUND=silence MURMEX_SOUND_OUT="$work/played.wav" MURMEX_SOUND_UNPACED=1 "$murplay" "$work/exported.mur" \
    || fail "murplay did not play the exported file"
[ -s "$work/played.wav" ] || fail "murplay played nothing"

# The exported WAV file plays, and is the sound that murplay played, sample
# for sample (within the rounding of the last bit).
sox "$work/exported.wav" -n stat 2>/dev/null || fail "sox cannot play the exported WAV file"
python3 - "$work/exported.wav" "$work/played.wav" <<'EOF' || fail "the exported WAV file is not what murplay played"
import array, sys, wave
def samples(name):
    with wave.open(name) as w:
        assert (w.getnchannels(), w.getsampwidth()) == (1, 2), name
        return w.getframerate(), array.array("h", w.readframes(w.getnframes()))
(rate, exported), (played_rate, played) = samples(sys.argv[1]), samples(sys.argv[2])
assert rate == played_rate and len(exported) == len(played) > 0, (rate, played_rate, len(exported), len(played))
assert max(abs(a - b) for a, b in zip(exported, played)) <= 1
EOF
echo "page test: the page matched the desktop"
