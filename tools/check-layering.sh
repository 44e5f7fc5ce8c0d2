#!/usr/bin/env bash
# SDL and the other host libraries are included only under pc/host/.
# Plain grep over the tree, so that the check also runs (and can fail) where
# git is missing or the tree is not a checkout.
set -euo pipefail
cd "$(dirname "$0")/.."

# grep's exit code 1 means no match; 2 (an error) ends the check.
search() {  # pattern file...
    local pattern=$1
    shift
    grep -nE "$pattern" "$@" || [ $? -eq 1 ]
}
program_files() {  # the program code, without the thin mains when $1 is "nomains"
    find editor screen sound files player pc -path pc/host -prune -o -type f \( -name '*.h' -o -name '*.cpp' \) -print |
        { if [ "${1:-}" = nomains ]; then grep -v -x -e editor/main.cpp -e player/main.cpp; else cat; fi; } | sort
}

mapfile -t all < <(program_files)
[ ${#all[@]} -gt 0 ] || { echo "layering: no program code found"; exit 1; }
hits=$(search '#include\s*[<"](SDL|sndfile|samplerate|termios|unistd|sys/|dirent)' "${all[@]}")
if [ -n "$hits" ]; then
    echo "Host headers outside pc/host/:"
    echo "$hits"
    exit 1
fi
mapfile -t inner < <(program_files nomains | grep -v '^pc/')
hits=$(search '#include\s*"pc/host/' "${inner[@]}")
if [ -n "$hits" ]; then
    echo "Program code reaching into pc/host/ (only the thin mains may):"
    echo "$hits"
    exit 1
fi
echo "layering: host headers only under pc/host/"
