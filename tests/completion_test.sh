#!/usr/bin/env bash
# The bash completion of share/bash-completion/completions: what each
# program's completion offers for a word in a scratch directory (its
# options, the files of its kinds, the directories on the way to them, the
# values of murconv's options), and that it offers every option the
# program's --help prints, so that the two cannot drift apart.
#   tests/completion_test.sh BUILD_DIR      (the programs' build directory)
set -euo pipefail
src=$(cd "$(dirname "$0")/.." && pwd)
build=$(cd "${1:?usage: completion_test.sh BUILD_DIR}" && pwd)
completions=$src/share/bash-completion/completions
work=$(mktemp -d /tmp/completion.XXXXXX)
trap 'rm -rf "$work"' EXIT
failures=0
fail() {
    echo "FAIL: completion: $*" >&2
    failures=$((failures + 1))
}

# Every option of the three programs. "ahead" marks one that the completion
# offers before the program's --help prints it (options that are on their
# way into the programs): it may be missing from --help, and once --help
# prints it, it should be marked "yes". Every other option must be in both.
# program  option          in --help
options=$(cat <<'EOF'
murmex     --help          yes
murmex     -h              yes
murmex     --version       yes
murmex     --list-devices  yes
murmex     --input         yes
murmex     --output        yes
murmex     --kept          yes
murplay    --help          yes
murplay    -h              yes
murplay    --version       yes
murplay    /D              yes
murplay    /P              yes
murplay    --list-devices  yes
murplay    --output        yes
murconv    -r              yes
murconv    --rate          yes
murconv    --find          yes
murconv    --start-sensitivity yes
murconv    --end-sensitivity yes
murconv    -d              yes
murconv    --description   yes
murconv    -s              yes
murconv    --samplerate    yes
murconv    -o              yes
murconv    --output        yes
murconv    -t              yes
murconv    --to            yes
murconv    --from          yes
murconv    -j              yes
murconv    --jobs          yes
murconv    -f              yes
murconv    --force         yes
murconv    -q              yes
murconv    --quiet         yes
murconv    -h              yes
murconv    --help          yes
murconv    --version       yes
EOF
)
[ "$(wc -l <<<"$options")" -eq 37 ] || fail "the table of options has $(wc -l <<<"$options") rows, not 37"

# What the completion of the command line "$@" offers, one a line (the
# last word is the one being completed, in $work/files), as bash would
# call it: the function that `complete -p` names for the program.
offered() {
    (
        cd "$work/files"
        bash --norc --noprofile -c '
            completions=$1
            shift
            . "$completions/$1"
            spec=$(complete -p "$1") || exit 3
            function=${spec#*-F }
            function=${function%% *}
            COMP_WORDS=("$@")
            COMP_CWORD=$(($# - 1))
            COMP_LINE="$*"
            COMP_POINT=${#COMP_LINE}
            COMPREPLY=()
            "$function" "$1" "${COMP_WORDS[COMP_CWORD]}" "${COMP_WORDS[COMP_CWORD-1]}"
            printf "%s\n" "${COMPREPLY[@]}" | LC_ALL=C sort -u' bash "$completions" "$@"
    )
}

# A scratch directory of files of every kind, a directory among them.
mkdir -p "$work/files/sub" "$work/files/notes.mur"
(
    cd "$work/files"
    touch a.mur B.MUR "my take.mur" c.bin take.Bin d.wav e.FLAC f.ogg g.aiff h.au \
          readme.txt mur x.mur.txt ./-x.mur sub/in.mur sub/in.wav sub/in.txt
)

# Which files each program's completion offers for an empty word: .MUR for
# murplay; .MUR, .BIN and audio for murmex and murconv; directories
# (notes.mur is one) for all three; nothing else.
# file            murmex murplay murconv
files=$(cat <<'EOF'
a.mur|            yes    yes     yes
B.MUR|            yes    yes     yes
my take.mur|      yes    yes     yes
c.bin|            yes    no      yes
take.Bin|         yes    no      yes
d.wav|            yes    no      yes
e.FLAC|           yes    no      yes
f.ogg|            yes    no      yes
g.aiff|           yes    no      yes
h.au|             yes    no      yes
sub|              yes    yes     yes
notes.mur|        yes    yes     yes
readme.txt|       no     no      no
mur|              no     no      no
x.mur.txt|        no     no      no
EOF
)
[ "$(wc -l <<<"$files")" -eq 15 ] || fail "the table of files has $(wc -l <<<"$files") rows, not 15"
for program in murmex murplay murconv; do
    got=$(offered "$program" "")
    column=$(( $(tr ' ' '\n' <<<"murmex murplay murconv" | grep -nx "$program" | cut -d: -f1) + 1 ))
    while IFS='|' read -r file columns; do
        want=$(awk -v c="$column" '{ print $(c - 1) }' <<<"$columns")
        if grep -qxF -- "$file" <<<"$got"; then
            [ "$want" = yes ] || fail "$program offers $file, which it does not take"
        else
            [ "$want" = no ] || fail "$program does not offer $file; it offers: $(tr '\n' ' ' <<<"$got")"
        fi
    done <<<"$files"
done

# Single words and what they must bring: the options' values, subdirectories,
# switches in either case beside absolute paths, and files that start with -
# after --. "+" before what is offered: among others (the host root's names).
# words (| between them)              offered, exactly (| between them)
cases=$(cat <<'EOF'
murconv|--to|                         bin|flac|mur|wav
murconv|-t|w                          wav
murconv|--to|=|f                      flac
murconv|--to|=                        bin|flac|mur|wav
murconv|--from|=|                     audio|bin|mur
murconv|--start-sensitivity|=|        1|2|3|4|5|6|7|8|9
murconv|-o|                           -x.mur|B.MUR|a.mur|c.bin|d.wav|e.FLAC|my take.mur|notes.mur|sub|take.Bin
murconv|--jobs|                       
murconv|--des                         --description=
murplay|sub/                          sub/in.mur
murplay|/d                            + /D
murplay|/P                            + /P
murplay|/                             + /D|/P|/usr
murplay|/u                            + /usr
murplay|--|-                          -x.mur
murplay|a.mur|--|-x                   -x.mur
murmex|sub/                           sub/in.mur|sub/in.wav
murmex|--input|                       
murmex|--output|                      
murmex|--l                            --list-devices
murmex|--|-                           -x.mur
EOF
)
[ "$(wc -l <<<"$cases")" -eq 21 ] || fail "the table of single words has $(wc -l <<<"$cases") rows, not 21"
while read -r words want; do
    IFS='|' read -ra line <<<"$words"
    [[ $words == *'|' ]] && line+=("")
    got=$(offered "${line[@]}" | paste -sd'|')
    if [[ $want == '+ '* ]]; then
        IFS='|' read -ra among <<<"${want#+ }"
        for w in "${among[@]}"; do
            grep -qxF -- "$w" <<<"${got//|/$'\n'}" || fail "'${line[*]}' offers '$got', without '$w'"
        done
    else
        [ "$got" = "$want" ] || fail "'${line[*]}' offers '$got', not '$want'"
    fi
done <<<"$cases"

# Every option --help prints (murconv's up to its examples, which name
# other programs' options too; murplay's switches as well) is in the table
# and offered, and every option of the table marked yes is printed.
for program in murmex murplay murconv; do
    help=$("$build/$program" --help | sed '/^Examples:/,$d')
    printed=$( (grep -oE '(^|[][ ,(|])--?[a-zA-Z][-a-zA-Z0-9]*' <<<"$help" || true
                grep -oE '(^|[][ |])/[A-Z]\b' <<<"$help" || true) | sed 's/^[^-/]//' | sort -u)
    [ -n "$printed" ] || fail "$program --help prints no option"
    offers=$( (offered "$program" -; [ "$program" != murplay ] || offered "$program" /) | sed 's/=$//')
    for option in $printed; do
        awk -v p="$program" -v o="$option" '$1 == p && $2 == o { found = 1 } END { exit !found }' <<<"$options" ||
            fail "$program --help prints $option, which the table of options lacks"
        grep -qxF -- "$option" <<<"$offers" || fail "$program --help prints $option, which its completion does not offer"
    done
    while read -r p option in_help; do
        [ "$p" = "$program" ] || continue
        grep -qxF -- "$option" <<<"$offers" || fail "$program's completion does not offer $option"
        if grep -qxF -- "$option" <<<"$printed"; then
            [ "$in_help" = yes ] || echo "completion: $program --help prints $option now: mark it yes in the table"
        elif [ "$in_help" = yes ]; then
            fail "$program --help does not print $option"
        else
            echo "completion: $program $option is offered ahead of --help"
        fi
    done <<<"$options"
done

((failures == 0)) || exit 1
echo "completion: the options and files of murmex, murplay and murconv, and every option their --help prints"
