#!/usr/bin/env bash
# Checks every #include of the tree against tools/layers.txt: each room
# includes only itself and the rooms its row names, which must all stand
# below it in the table, the C++ standard library, and of every other header
# only those of the host libraries its row names.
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
# The headers every room may include: the C++20 standard library's, in
# their C++ forms (<csignal>, not <signal.h>).
standard_headers=" algorithm any array atomic barrier bit bitset charconv chrono codecvt compare
 complex concepts condition_variable coroutine deque exception execution filesystem format
 forward_list fstream functional future initializer_list iomanip ios iosfwd iostream istream
 iterator latch limits list locale map memory memory_resource mutex new numbers numeric optional
 ostream queue random ranges ratio regex scoped_allocator semaphore set shared_mutex
 source_location span sstream stack stdexcept stop_token streambuf string string_view strstream
 syncstream system_error thread tuple type_traits typeindex typeinfo unordered_map unordered_set
 utility valarray variant vector version
 cassert cctype cerrno cfenv cfloat cinttypes climits clocale cmath csetjmp csignal cstdarg
 cstddef cstdint cstdio cstdlib cstring ctime cuchar cwchar cwctype "
standard_headers=${standard_headers//$'\n'/ }
# Every other header is a host library's: its group, or nothing for one of
# no group the table knows (which only a row of * may include). The C
# headers' .h forms count as posix: here they are where the system's C
# library declares sigaction, nanosleep, clock_gettime and the like.
group_of() {
    case $1 in
    SDL.h | SDL_*.h | SDL2/*) echo sdl ;;
    X11/*) echo x11 ;;
    pulse/*) echo pulse ;;
    sndfile.h | sndfile.hh) echo sndfile ;;
    samplerate.h) echo samplerate ;;
    emscripten.h | emscripten/*) echo emscripten ;;
    *intrin.h | arm_neon.h) echo simd ;;
    assert.h | complex.h | ctype.h | errno.h | fenv.h | float.h | inttypes.h | iso646.h | limits.h | \
        locale.h | math.h | setjmp.h | signal.h | stdalign.h | stdarg.h | stdatomic.h | stdbool.h | \
        stddef.h | stdint.h | stdio.h | stdlib.h | stdnoreturn.h | string.h | tgmath.h | threads.h | \
        time.h | uchar.h | wchar.h | wctype.h)
        echo posix ;;
    unistd.h | fcntl.h | dirent.h | termios.h | poll.h | pwd.h | grp.h | dlfcn.h | getopt.h | spawn.h | \
        pthread.h | sched.h | semaphore.h | pty.h | strings.h | libgen.h | glob.h | fnmatch.h | netdb.h | \
        syslog.h | utime.h | sys/* | linux/* | arpa/* | netinet/*)
        echo posix ;;
    esac
}
# A row's host libraries, for a message.
host_list() {
    if [ "$1" = "-" ]; then echo "no host library"; else echo "only ${1// /,} of the host libraries"; fi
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
            inc=${BASH_REMATCH[1]}
            [[ "$standard_headers" == *" $inc "* ]] && continue
            [ "${headers[$room]}" = "*" ] && continue
            group=$(group_of "$inc")
            if [ -z "$group" ]; then
                fail "$file:$line includes <$inc>, a host header of no group the table knows, and $room may use $(host_list "${headers[$room]}") ($table)"
            elif [[ " ${headers[$room]} " != *" $group "* ]]; then
                fail "$file:$line includes <$inc> ($group), but $room may use $(host_list "${headers[$room]}") ($table)"
            fi
        fi
    done < <(grep -n '#[[:space:]]*include' "$file" || true)
done
((failed == 0)) || exit 1
echo "layering: every include points down (${#files[@]} files, $table)"
