#!/usr/bin/env bash
# SDL and the other host libraries are included only under pc/host/.
set -euo pipefail
cd "$(dirname "$0")/.."
hits=$(git grep -n -E '#include\s*[<"](SDL|sndfile|samplerate|termios|unistd|sys/|dirent)' -- \
       'editor' 'screen' 'sound' 'files' 'player' 'pc/*.h' 'pc/*.cpp' ':!pc/host' || true)
if [ -n "$hits" ]; then
    echo "Host headers outside pc/host/:"
    echo "$hits"
    exit 1
fi
hits=$(git grep -n -E '#include\s*"pc/host/' -- 'editor' 'screen' 'sound' 'files' 'player' \
       ':!editor/main.cpp' ':!player/main.cpp' || true)
if [ -n "$hits" ]; then
    echo "Program code reaching into pc/host/ (only the thin mains may):"
    echo "$hits"
    exit 1
fi
echo "layering: host headers only under pc/host/"
