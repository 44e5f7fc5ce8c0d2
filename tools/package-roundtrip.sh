#!/usr/bin/env bash
# The Debian package's round trip, as root on a Debian machine that does not
# have murmex installed: installs the .deb with apt-get (which pulls in its
# dependencies), checks that the programs, manual pages, desktop entry, icons
# and .MUR file type arrive and that the desktop's databases took them in,
# plays a small .MUR file with the installed murplay into a WAV, then purges
# the package and checks that none of it stays. Needs what ./dev test
# installs (python3, desktop-file-utils, shared-mime-info).
#   tools/package-roundtrip.sh build/release/murmex_VERSION_ARCH.deb
set -euo pipefail
deb=$(realpath "$1")
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
fail() {
    echo "FAIL: package: $*" >&2
    exit 1
}
export DEBIAN_FRONTEND=noninteractive
version=$(dpkg-deb -f "$deb" Version)
files=(/usr/bin/murmex /usr/bin/murplay
       /usr/share/man/man1/murmex.1.gz /usr/share/man/man1/murplay.1.gz
       /usr/share/applications/org.murmex.murmex.desktop /usr/share/mime/packages/murmex.xml
       /usr/share/metainfo/org.murmex.murmex.metainfo.xml
       /usr/share/icons/hicolor/scalable/apps/murmex.svg /usr/share/doc/murmex/copyright)
for size in 16 32 48 64 128 256; do files+=("/usr/share/icons/hicolor/${size}x${size}/apps/murmex.png"); done
# Whatever else the package holds (murconv and its page, when built) must
# come and go with it too.
mapfile -t listed < <(dpkg-deb -c "$deb" | awk '$1 !~ /^d/ { sub(/^\./, "", $6); print $6 }')
for f in "${listed[@]}"; do
    case " ${files[*]} " in *" $f "*) ;; *) files+=("$f") ;; esac
done
# What the triggers of shared-mime-info and desktop-file-utils make of them.
mime_type=/usr/share/mime/application/x-murmex-sound.xml
mime_cache=/usr/share/applications/mimeinfo.cache

dpkg-query -W -f='${Status}' murmex 2>/dev/null | grep -q "install ok installed" &&
    fail "murmex is installed already; the round trip would remove it"
apt-get install -y -qq "$deb" >"$work/install.log" 2>&1 || { cat "$work/install.log"; fail "apt-get install"; }

for f in "${files[@]}"; do [ -s "$f" ] || fail "$f was not installed"; done
for f in /usr/share/man/man1/*mur*.1.gz; do gzip -t "$f" || fail "$f is not gzip"; done
[ "$(command -v murplay)" = /usr/bin/murplay ] || fail "murplay is not the installed one: $(command -v murplay)"
desktop-file-validate /usr/share/applications/org.murmex.murmex.desktop || fail "the desktop entry is not valid"
if command -v update-mime-database >/dev/null; then
    [ -s "$mime_type" ] || fail "the MIME database has no application/x-murmex-sound"
fi
if command -v update-desktop-database >/dev/null; then
    grep -q '^application/x-murmex-sound=.*org\.murmex\.murmex\.desktop' "$mime_cache" ||
        fail "the desktop database does not open .MUR files with murmex"
fi

out=$(murplay --version) || fail "murplay --version failed"
echo "package: murplay --version: $out"
grep -qF "$version" <<<"$out" || fail "murplay --version does not say $version"

# Half a second at 3600 bytes per second of a square wave (FFh, 00h, ...):
# the 86-byte header (description, bytes per second, byte count), then the bytes.
(
    cd "$work"
    {
        printf 'package round trip'
        head -c 62 /dev/zero
        printf '\x10\x0e\x08\x07\x00\x00'
        for _ in $(seq 900); do printf '\xff\x00'; done
    } >TINY.MUR
    MURMEX_SOUND=wav MURMEX_SOUND_OUT="$work/tiny.wav" MURMEX_SOUND_UNPACED=1 murplay /D TINY >murplay.out
) || fail "murplay TINY failed"
grep -q "package round trip" "$work/murplay.out" || fail "murplay /D did not show the description: $(cat "$work/murplay.out")"
python3 - "$work/tiny.wav" <<'PY' || fail "murplay did not play TINY.MUR into the WAV"
import struct, sys, wave
w = wave.open(sys.argv[1])
frames = w.readframes(w.getnframes())
seconds = w.getnframes() / w.getframerate()
peak = max(abs(s) for s in struct.unpack("<%dh" % (len(frames) // 2), frames))
print(f"package: murplay played {seconds:.3f} s, peak {peak}")
sys.exit(0 if 0.45 < seconds < 0.55 and peak > 16000 else 1)
PY

apt-get purge -y -qq murmex >"$work/purge.log" 2>&1 || { cat "$work/purge.log"; fail "apt-get purge"; }
for f in "${files[@]}" "$mime_type"; do [ ! -e "$f" ] || fail "$f is still there after the purge"; done
if [ -f "$mime_cache" ] && grep -q murmex "$mime_cache"; then fail "the desktop database still names murmex"; fi
echo "package: $(basename "$deb") installed, played and purged"
