#!/usr/bin/env bash
# Checks every #include of the tree against tools/layers.txt: each room
# includes only itself and the rooms its row names, which must all stand
# below it in the table, the C++ standard library, and of every other header
# only those of the host libraries its row names; and every link of the
# build (target_link_libraries in the CMake files) against the same rows.
# Plain bash and grep, so that it also runs where git and cmake are missing.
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

# The build's links follow the same table: a room's library links only the
# rooms its row names (their libraries, as the folders' CMakeLists.txt make
# them) and only the host libraries its row names.
host_link_group() {  # the host library group of a link (or include) item
    case $1 in
    PkgConfig::SDL2 | SDL2::* | '${SDL2_'*) echo sdl ;;
    PkgConfig::X11 | X11::* | '${X11_'*) echo x11 ;;
    PkgConfig::PULSE | '${PULSE_'*) echo pulse ;;
    PkgConfig::SNDFILE | SndFile::* | '${SNDFILE_'*) echo sndfile ;;
    PkgConfig::SAMPLERATE | '${SAMPLERATE_'*) echo samplerate ;;
    dl | pthread | rt | Threads::Threads) echo posix ;;
    esac
}
# The calls of a CMake file that make a library or a program or give one its
# links and include folders, one a line: "line command target words...",
# with the line the call begins on. A call ends at its first ")": none of
# these holds one inside.
cmake_calls() {  # file
    local n=0 start=0 call="" text
    while IFS= read -r text || [ -n "$text" ]; do
        n=$((n + 1))
        text=${text%%#*}
        if [ -z "$call" ]; then
            [[ "$text" =~ ^[[:space:]]*(add_folder_library|add_library|add_executable|target_link_libraries|target_include_directories)[[:space:]]*\( ]] ||
                continue
            start=$n
        fi
        call+=" $text"
        [[ "$call" == *")"* ]] || continue
        local name=${call%%(*} words=${call#*(}
        echo "$start ${name//[[:space:]]/} ${words%%)*}"
        call=""
    done <"$1"
}
# The room of the folder a CMake file stands in, or nothing for the top's.
cmake_room() {  # file [source]
    local file=$1 dir
    [[ "$file" == */* ]] || return 0
    dir=${file%/*}
    if [ -n "${2:-}" ] && [[ "$2" != *'$'* ]] && [ -n "${position[$dir/$2]+x}" ]; then
        echo "$dir/$2"
    elif [ -n "${position[${dir%%/*}]+x}" ]; then
        echo "${dir%%/*}"
    fi
}
mapfile -t cmake_files < <(find . -path ./build -prune -o -path ./.git -prune -o -path ./web/node_modules -prune -o \
                               -type f \( -name CMakeLists.txt -o -name '*.cmake' \) -print | sed 's|^\./||' | sort)
# Every library and program the build makes, and its room: that of its
# folder, or of its one source where that has a row (editor/main.cpp).
declare -A library_room
for file in "${cmake_files[@]}"; do
    while read -r line command target words; do
        [[ "$command" == add_* ]] || continue
        [[ "$target" != *'$'* ]] || continue   # named by the folder's loop (tests/)
        [ -z "$(host_link_group "$target")" ] || continue   # the page's stand-in for a host library
        read -ra word <<<"$words"
        source=
        if [ "$command" = add_executable ]; then
            for w in "${word[@]}"; do
                case $w in WIN32 | MACOSX_BUNDLE | EXCLUDE_FROM_ALL) ;; *) source=$w; break ;; esac
            done
        fi
        room=$(cmake_room "$file" "$source")
        library_room["$file|$target"]=$room
        [ -n "${library_room[$target]+x}" ] || library_room[$target]=$room
    done < <(cmake_calls "$file")
done
# A row's rooms, for a message.
room_list() {
    if [ "$1" = "-" ]; then echo "no room"; else echo "only ${1// /,}"; fi
}
for file in "${cmake_files[@]}"; do
    while read -r line command target words; do
        [[ "$command" == target_* ]] || continue
        [ -z "$(host_link_group "$target")" ] || continue
        if [ -n "${library_room[$file|$target]+x}" ]; then
            room=${library_room[$file|$target]}
        elif [ -n "${library_room[$target]+x}" ]; then
            room=${library_room[$target]}
        else
            room=$(cmake_room "$file")
        fi
        [ -n "$room" ] || continue
        where="$file:$line: $target ($room)"
        verb=links
        [ "$command" = target_link_libraries ] || verb="includes from"
        read -ra word <<<"$words"
        for item in "${word[@]}"; do
            case $item in PUBLIC | PRIVATE | INTERFACE | SYSTEM | BEFORE | AFTER) continue ;; esac
            group=$(host_link_group "$item")
            if [ -n "$group" ]; then
                [ "${headers[$room]}" = "*" ] || [[ " ${headers[$room]} " == *" $group "* ]] ||
                    fail "$where $verb $item ($group), but $room may use $(host_list "${headers[$room]}") ($table)"
                continue
            fi
            # Include folders are paths; only the host libraries' are checked.
            [ "$command" = target_link_libraries ] || continue
            [ "${allowed[$room]}" = "*" ] && continue
            if [ -n "${library_room[$file|$item]+x}" ]; then
                other=${library_room[$file|$item]}
            elif [ -n "${library_room[$item]+x}" ]; then
                other=${library_room[$item]}
            elif [ -n "${position[$item]+x}" ]; then
                other=$item   # a room by its name
            else
                fail "$where links $item, which is no room's library and no host library the table knows ($table)"
                continue
            fi
            [ -n "$other" ] || continue   # made by the top-level files, no room's
            [ "$other" = "$room" ] || [ "$other" = "${room%%/*}" ] || [[ " ${allowed[$room]} " == *" $other "* ]] ||
                fail "$where links $item ($other), but $room may link $(room_list "${allowed[$room]}") ($table)"
        done
    done < <(cmake_calls "$file")
done

# docs/architecture.md names every room's tests: each unit test file by its
# name (loop_tests for tests/loop_tests.cpp), each end-to-end script and
# each of the page's tests run by node or a script by its file's name
# (player_test.sh, keys_test.js).
doc=docs/architecture.md
mapfile -t tests < <(find tests -maxdepth 2 -type f \( -path 'tests/*_tests.cpp' -o -path 'tests/e2e/*_test.sh' \
                          -o -path 'tests/web/*_test.sh' -o -path 'tests/web/*_test.js' \) 2>/dev/null | sort)
if [ ! -f "$doc" ]; then
    fail "$doc is missing, which names the rooms and their tests"
else
    for test in "${tests[@]}"; do
        name=${test##*/}
        [[ "$name" == *_tests.cpp ]] && name=${name%.cpp}
        grep -qwF -- "$name" "$doc" || fail "$doc does not name $name ($test)"
    done
fi

((failed == 0)) || exit 1
echo "layering: every include and every link points down (${#files[@]} files, ${#cmake_files[@]} CMake files, $table);" \
    "$doc names all ${#tests[@]} test files"
