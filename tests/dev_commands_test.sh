#!/usr/bin/env bash
# `./dev` without a command lists every command the script has: each label
# of its case over the first argument appears in the list as "./dev LABEL".
# Run over a copy of the script in a directory of its own (nothing is built
# or installed: without a command it only prints).
set -euo pipefail
src=$(cd "$(dirname "$0")/.." && pwd)
work=$(mktemp -d /tmp/devcommands.XXXXXX)
trap 'rm -rf "$work"' EXIT
cp "$src/dev" "$work/dev"
status=0
listed=$("$work/dev") || status=$?
[ "$status" -eq 2 ] || { echo "FAIL: ./dev without a command exited with $status, not 2" >&2; exit 1; }
# The labels: the lines "name)" or "name | name)" inside the case on "${1:-}".
mapfile -t commands < <(sed -n '/^case "\${1:-}" in/,/^esac/p' "$src/dev" |
                        grep -E '^[a-z][a-z | ]*\)$' | tr -d ')' | tr '|' '\n' | tr -d ' ')
[ "${#commands[@]}" -ge 7 ] || { echo "FAIL: found only ${#commands[@]} commands in dev: ${commands[*]}" >&2; exit 1; }
failed=0
for c in "${commands[@]}"; do
    grep -qE "^#   \./dev $c( |\$)" <<<"$listed" || { echo "FAIL: ./dev does not list $c" >&2; failed=1; }
done
((failed == 0)) || { echo "$listed" >&2; exit 1; }
echo "dev: lists all ${#commands[@]} commands (${commands[*]})"
