#!/usr/bin/env bash
# tools/check-layering.sh passes on the tree as it is and fails, naming the
# file and the rule, on an include that runs back up, a host header outside
# its rooms, a folder the table does not know and a table whose arrow points up.
set -euo pipefail
src=$(cd "$(dirname "$0")/.." && pwd)
work=$(mktemp -d /tmp/lay.XXXXXX)
trap 'rm -rf "$work"' EXIT

fresh() {  # a copy of the tree's code and table in $work/tree
    rm -rf "$work/tree"
    mkdir -p "$work/tree"
    (cd "$src" && find . -path ./build -prune -o -path ./.git -prune -o -path ./web/node_modules -prune -o \
        -type f \( -name '*.cpp' -o -name '*.h' -o -name '*.c' \) -exec cp --parents -t "$work/tree" {} +)
    mkdir -p "$work/tree/tools"
    cp "$src/tools/layers.txt" "$src/tools/check-layering.sh" "$work/tree/tools/"
}
expect_failure() {  # name, text the message must hold
    if out=$(bash "$work/tree/tools/check-layering.sh" "$work/tree" 2>&1); then
        echo "FAIL: $1: the check passed"; exit 1
    fi
    grep -qF "$2" <<<"$out" || { echo "FAIL: $1: message lacks '$2':"; echo "$out"; exit 1; }
    echo "ok: $1"
}

fresh
bash "$work/tree/tools/check-layering.sh" "$work/tree" >/dev/null || { echo "FAIL: the tree itself"; exit 1; }
echo "ok: the tree passes"

echo '#include "editor/state.h"' >>"$work/tree/sound/driver.cpp"
expect_failure "an upward include" 'sound/driver.cpp:'
expect_failure "the rule it breaks" 'but sound may include only pc'

fresh
echo '#include <SDL.h>' >>"$work/tree/pc/memory.cpp"
expect_failure "SDL in the machine" 'pc/memory.cpp:'

fresh
echo '#include "desktop/sound/driver.h"' >>"$work/tree/editor/loop.cpp"
expect_failure "the host from a command" 'editor/loop.cpp:'

fresh
mkdir "$work/tree/stray" && echo 'int x;' >"$work/tree/stray/x.cpp"
expect_failure "a folder with no row" 'stray/x.cpp: its folder stray has no row'

fresh
sed -i -E 's/^(hostfs +)-/\1pc/' "$work/tree/tools/layers.txt"
expect_failure "an arrow up in the table" 'hostfs may include pc, which stands above it'
