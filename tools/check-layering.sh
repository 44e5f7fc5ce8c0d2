#!/usr/bin/env bash
# Checks every #include of the tree against tools/layers.txt: each room
# includes only itself and the rooms its row names, which must all stand
# below it in the table, and only the host libraries its row names.
# Plain bash and grep, so that it also runs where git is missing.
#   tools/check-layering.sh [ROOT]   (default: the checkout this script is in)
set -euo pipefail
root=${1:-$(dirname "$0")/..}
cd "$root"
table=tools/layers.txt

declare -A allowed headers position
rows=()
while read -r room rooms hosts; do
    [[ -z "$room" || "$room" == \#* ]] && continue
    position[$room]=${#rows[@]}
    rows+=("$room")
    allowed[$room]=${rooms//,/ }
    headers[$room]=${hosts//,/ }
done <"$table"

failed=0
fail() { echo "layering: $*"; failed=1; }

# The table itself: every room a row names stands below that row.
for room in "${rows[@]}"; do
    [ "${allowed[$room]}" = "*" ] || [ "${allowed[$room]}" = "-" ] && continue
    for below in ${allowed[$room]}; do
        if [ -z "${position[$below]+x}" ]; then
            fail "$table: $room names $below, which has no row"
        elif ((position[$below] <= position[$room])); then
            fail "$table: $room may include $below, which stands above it: every arrow must point down"
        fi
    done
done

# The room of a file: its own row if it has one, else its folder's.
room_of() {
    local file=$1
    if [ -n "${position[$file]+x}" ]; then echo "$file"; else echo "${file%%/*}"; fi
}
# The host library group of a system header, or nothing for the standard ones.
group_of() {
    case $1 in
    SDL*) echo sdl ;;
    X11/*) echo x11 ;;
    sndfile.h) echo sndfile ;;
    samplerate.h) echo samplerate ;;
    unistd.h | fcntl.h | dirent.h | termios.h | poll.h | pwd.h | grp.h | dlfcn.h | getopt.h | spawn.h | pthread.h | sys/* | linux/*)
        echo posix ;;
    esac
}

mapfile -t files < <(find . -path ./build -prune -o -path ./.git -prune -o -path ./web/node_modules -prune -o \
                         -type f \( -name '*.cpp' -o -name '*.h' -o -name '*.c' \) -print | sed 's|^\./||' | sort)
[ ${#files[@]} -gt 0 ] || { echo "layering: no code found"; exit 1; }
for file in "${files[@]}"; do
    room=$(room_of "$file")
    folder=${file%%/*}
    if [ -z "${position[$room]+x}" ]; then
        fail "$file: its folder $folder has no row in $table"
        continue
    fi
    [ "${allowed[$room]}" = "*" ] && continue
    while IFS=: read -r line text; do
        if [[ "$text" =~ ^[[:space:]]*#[[:space:]]*include[[:space:]]*\"([^\"]+)\" ]]; then
            inc=${BASH_REMATCH[1]}
            [[ "$inc" == */* ]] || continue   # a header beside the file
            target=${inc%%/*}
            [ "$target" = "$folder" ] && continue
            [[ " ${allowed[$room]} " == *" $target "* ]] ||
                fail "$file:$line includes \"$inc\", but $room may include only ${allowed[$room]} ($table)"
        elif [[ "$text" =~ ^[[:space:]]*#[[:space:]]*include[[:space:]]*\<([^\>]+)\> ]]; then
            group=$(group_of "${BASH_REMATCH[1]}")
            [ -n "$group" ] || continue
            [ "${headers[$room]}" = "*" ] && continue
            [[ " ${headers[$room]} " == *" $group "* ]] ||
                fail "$file:$line includes <${BASH_REMATCH[1]}> ($group), but $room may use only ${headers[$room]} of the host libraries ($table)"
        fi
    done < <(grep -n '#[[:space:]]*include' "$file" || true)
done
((failed == 0)) || exit 1
echo "layering: every include points down (${#files[@]} files, $table)"
