#!/usr/bin/env bash
# Brings the source of Debian's libsamplerate into DIR (once), for the page's
# build: the codec's resampler compiled to WebAssembly is the same code that
# the desktop links. apt-get fetches it from the deb-src twin of the
# system's own Debian lists, kept in DIR, so the system's setup is untouched.
#   web/fetch-samplerate.sh DIR
set -euo pipefail
dir=$1
[ -f "$dir/src/samplerate.c" ] && exit 0
mkdir -p "$dir/apt/lists/partial" "$dir/apt/parts" "$dir/download"
dir=$(cd "$dir" && pwd)
for f in /etc/apt/sources.list.d/*.sources; do
    [ -f "$f" ] && sed 's/^Types:.*deb$/Types: deb-src/' "$f" >"$dir/apt/parts/$(basename "$f")"
done
if [ -f /etc/apt/sources.list ]; then
    sed -n 's/^deb /deb-src /p' /etc/apt/sources.list >"$dir/apt/sources.list"
else
    : >"$dir/apt/sources.list"
fi
apt_options=(-o "Dir::Etc::SourceList=$dir/apt/sources.list" -o "Dir::Etc::SourceParts=$dir/apt/parts"
             -o "Dir::State::Lists=$dir/apt/lists" -o "APT::Sandbox::User=root")
apt-get "${apt_options[@]}" update -qq
(cd "$dir/download" && apt-get "${apt_options[@]}" source --download-only -qq libsamplerate0)
tarball=$(ls "$dir"/download/libsamplerate_*.orig.tar.*)
tar -xf "$tarball" -C "$dir" --strip-components=1
rm -rf "$dir/apt/lists"
