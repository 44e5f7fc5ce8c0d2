#!/usr/bin/env bash
# tools/check-layering.sh passes on the tree as it is and fails, naming the
# file, the line and the rule, on an include or a link of the build that
# runs back up, a host header or host library outside its rooms (a C
# header's .h form among them) or of no host library the table knows, a
# folder the table does not know, a table whose arrow points up, and a test
# file that docs/architecture.md does not name.
set -euo pipefail
src=$(cd "$(dirname "$0")/.." && pwd)
work=$(mktemp -d /tmp/lay.XXXXXX)
trap 'rm -rf "$work"' EXIT
tree=$work/tree
mkdir -p "$tree"

# A copy of the tree's code, its CMake files, its test scripts, the table
# and docs/architecture.md in $tree.
(cd "$src" && find . -path ./build -prune -o -path ./.git -prune -o -path ./web/node_modules -prune -o \
    -type f \( -name '*.cpp' -o -name '*.h' -o -name '*.c' -o -name CMakeLists.txt -o -name '*.cmake' \
    -o -name '*_test.sh' -o -name '*_test.js' -o -path ./docs/architecture.md \) \
    -exec cp --parents -t "$tree" {} +)
mkdir -p "$tree/tools"
cp "$src/tools/layers.txt" "$src/tools/check-layering.sh" "$tree/tools/"

check() { bash "$tree/tools/check-layering.sh" "$tree" 2>&1; }
expect_failure() {  # name, text the message must hold
    if out=$(check); then
        echo "FAIL: $1: the check passed"; exit 1
    fi
    grep -qF "$2" <<<"$out" || { echo "FAIL: $1: message lacks '$2':"; echo "$out"; exit 1; }
    echo "ok: $1"
}

check >/dev/null || { echo "FAIL: the tree itself:"; check; exit 1; }
echo "ok: the tree passes"

# Faults planted one at a time: a line added to the end of a file of the
# tree, and the rule the message must state after the file and that line.
# Each row: what it shows | file | line added | rule.
faults=(
    'an upward include|sound/driver.cpp|#include "editor/state.h"| includes "editor/state.h", but sound may include only pc'
    'the host from a command|editor/loop.cpp|#include "desktop/sound/driver.h"| includes "desktop/sound/driver.h", but editor may include only screen sound files pc'
    'SDL in the machine|pc/memory.cpp|#include <SDL.h>| includes <SDL.h> (sdl), but pc may use no host library'
    'a host header of no group|editor/loop.cpp|#include <alsa/asoundlib.h>| includes <alsa/asoundlib.h>, a host header of no group the table knows, and editor may use no host library'
    'a host header of no group in a host|desktop/window.cpp|#include <pipewire/pipewire.h>| includes <pipewire/pipewire.h>, a host header of no group the table knows, and desktop may use only sdl,'
    'a C header in a host-free room|screen/text.cpp|#include <signal.h>| includes <signal.h> (posix), but screen may use no host library'
    'a link up to a room|pc/CMakeLists.txt|target_link_libraries(pc PUBLIC editor)|: pc (pc) links editor (editor), but pc may link only hostfs'
    'a link up to its library|pc/CMakeLists.txt|target_link_libraries(pc PUBLIC murmexcore)|: pc (pc) links murmexcore (editor), but pc may link only hostfs'
    'the page linking the desktop|web/CMakeLists.txt|target_link_libraries(murmex PRIVATE desktop)|: murmex (web) links desktop (desktop), but web may link only editor,'
    'a host library in a host-free room|screen/CMakeLists.txt|target_link_libraries(screen PUBLIC PkgConfig::SDL2)|: screen (screen) links PkgConfig::SDL2 (sdl), but screen may use no host library'
    'a host library beside its row|codec/CMakeLists.txt|target_link_libraries(codec PUBLIC PkgConfig::X11)|: codec (codec) links PkgConfig::X11 (x11), but codec may use only sndfile,samplerate,simd of the host libraries'
    'host headers from a host library|player/CMakeLists.txt|target_include_directories(murplaycore PRIVATE ${PULSE_INCLUDE_DIRS})|: murplaycore (player) includes from ${PULSE_INCLUDE_DIRS} (pulse), but player may use no host library'
    'a library of no room|files/CMakeLists.txt|target_link_libraries(fileformats PUBLIC asound)|: fileformats (files) links asound, which is no room'
)
fault_rows=13
((${#faults[@]} == fault_rows)) || { echo "FAIL: ${#faults[@]} faults, $fault_rows expected"; exit 1; }
for row in "${faults[@]}"; do
    IFS='|' read -r name file added rule <<<"$row"
    cp "$tree/$file" "$work/saved"
    echo "$added" >>"$tree/$file"
    expect_failure "$name" "$file:$(wc -l <"$tree/$file")$rule"
    cp "$work/saved" "$tree/$file"
done

# The C++ forms of the C headers are the standard library's, free everywhere.
cp "$tree/screen/text.cpp" "$work/saved"
echo '#include <csignal>' >>"$tree/screen/text.cpp"
check >/dev/null || { echo "FAIL: <csignal> in screen/ refused:"; check; exit 1; }
cp "$work/saved" "$tree/screen/text.cpp"
echo "ok: a standard header in a host-free room"

mkdir "$tree/stray" && echo 'int x;' >"$tree/stray/x.cpp"
expect_failure "a folder with no row" 'stray/x.cpp: its folder stray has no row'
rm -r "$tree/stray"

cp "$tree/tools/layers.txt" "$work/saved"
sed -i -E 's/^(hostfs +)-/\1pc/' "$tree/tools/layers.txt"
expect_failure "an arrow up in the table" 'hostfs may include pc, which stands above it'
cp "$work/saved" "$tree/tools/layers.txt"

# docs/architecture.md names every test file: a new one it does not name,
# and one named only inside longer names (finder_speech_tests).
doc=$tree/docs/architecture.md
for new in tests/loudness_tests.cpp tests/e2e/resize_test.sh tests/web/store_test.js; do
    touch "$tree/$new"
    name=${new##*/}
    expect_failure "a test file the architecture does not name: $new" "docs/architecture.md does not name ${name%.cpp} ($new)"
    rm "$tree/$new"
done
cp "$doc" "$work/saved"
sed -i 's/`finder_tests`/the table/g' "$doc"
expect_failure "a test named only inside longer names" 'docs/architecture.md does not name finder_tests (tests/finder_tests.cpp)'
cp "$work/saved" "$doc"
