#!/usr/bin/env bash
# Runs a command on a virtual X display of its own (Xvfb on a free display
# number), which ends with the command; where Xvfb is missing, runs it as
# it is (the tests that need a display then say they were skipped).
set -uo pipefail
command -v Xvfb >/dev/null || exec "$@"
dir=$(mktemp -d /tmp/mx-XXXXXX)
Xvfb -displayfd 3 -screen 0 1280x1024x24 -nolisten tcp 3>"$dir/display" 2>"$dir/log" &
xvfb=$!
trap 'kill $xvfb 2>/dev/null; wait $xvfb 2>/dev/null; rm -rf "$dir"' EXIT
for _ in $(seq 200); do
    [ -s "$dir/display" ] && break
    kill -0 $xvfb 2>/dev/null || break
    sleep 0.05
done
if ! [ -s "$dir/display" ]; then
    echo "with_display: Xvfb did not start: $(cat "$dir/log")" >&2
    exit 1
fi
DISPLAY=:$(head -n1 "$dir/display") "$@"
