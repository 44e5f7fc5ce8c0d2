#!/usr/bin/env bash
# `./dev run` builds in the checkout but runs murmex in the directory it was
# called from, with the names as typed there: a copy of the script in a
# checkout of its own, over stand-ins for the package check, the build and
# murmex (which prints its directory and arguments), called from elsewhere
# by a relative path.
set -euo pipefail
src=$(cd "$(dirname "$0")/.." && pwd)
work=$(mktemp -d /tmp/devrun.XXXXXX)
trap 'rm -rf "$work"' EXIT
mkdir -p "$work/clone/build/release" "$work/bin" "$work/elsewhere"
cp "$src/dev" "$work/clone/dev"
printf '#!/bin/sh\necho "built in $PWD" >&2\n' >"$work/bin/cmake"
printf '#!/bin/sh\necho "install ok installed"\n' >"$work/bin/dpkg-query"
printf '#!/bin/sh\necho "$PWD|$*"\n' >"$work/clone/build/release/murmex"
chmod +x "$work/bin/cmake" "$work/bin/dpkg-query" "$work/clone/build/release/murmex"

cd "$work/elsewhere"
said=$(PATH=$work/bin:$PATH ../clone/dev run "MY TAKE.MUR" sub/other.mur 2>"$work/built")
[ "$said" = "$work/elsewhere|MY TAKE.MUR sub/other.mur" ] || { echo "FAIL: murmex ran as: $said" >&2; exit 1; }
grep -qx "built in $work/clone" "$work/built" || { echo "FAIL: the build ran: $(cat "$work/built")" >&2; exit 1; }
echo "dev run: murmex in the caller's directory, the build in the checkout"
