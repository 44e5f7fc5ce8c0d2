#!/usr/bin/env bash
# Installs the programs under a prefix of the user's own (~/.local), and
# removes them again, by the list of what the install put there:
#   tools/local-install.sh install BUILD_DIR PREFIX
#   tools/local-install.sh uninstall PREFIX
# (./dev install and ./dev uninstall call it.) The install writes
# PREFIX/share/murmex/installed-files: each file with its SHA-256, and each
# directory that it made. The uninstall removes each file that is still as
# the install left it (one changed since is named and left alone), brings the
# desktop's and the MIME type's databases up to date, and removes the
# directories the install made once they are empty. An install over an
# earlier one first removes what the earlier one put there.
set -euo pipefail
fail() {
    echo "local-install: $*" >&2
    exit 1
}
[ $# -ge 2 ] || fail "usage: local-install.sh install BUILD_DIR PREFIX | uninstall PREFIX"

# The desktop's databases under the prefix, where their tools are installed
# (desktop-file-utils, shared-mime-info); nothing is lost without them but
# the file manager's knowledge of .MUR files.
update_databases() {
    local prefix=$1
    if [ -d "$prefix/share/applications" ] && command -v update-desktop-database >/dev/null; then
        update-desktop-database "$prefix/share/applications" >/dev/null 2>&1 ||
            echo "local-install: update-desktop-database $prefix/share/applications failed" >&2
    fi
    if [ -d "$prefix/share/mime/packages" ] && command -v update-mime-database >/dev/null; then
        update-mime-database "$prefix/share/mime" >/dev/null 2>&1 ||
            echo "local-install: update-mime-database $prefix/share/mime failed" >&2
    fi
}

uninstall() {
    local prefix=$1 list=$1/share/murmex/installed-files line sum path
    [ -f "$list" ] || fail "$list is missing: nothing was installed under $prefix by ./dev install"
    local dirs=()
    while IFS= read -r line; do
        case $line in
        'f '*)
            sum=${line#f }
            path=${sum#* }
            sum=${sum%% *}
            [ -e "$path" ] || [ -L "$path" ] || continue
            if [ "$(sha256sum <"$path" | cut -d' ' -f1)" = "$sum" ]; then
                rm -f "$path"
            else
                echo "local-install: $path has changed since the install; left as it is" >&2
            fi
            ;;
        'd '*) dirs+=("${line#d }") ;;
        esac
    done <"$list"
    rm -f "$list"
    update_databases "$prefix"
    # The databases' own files, in directories the install made, once no
    # entry and no type of anyone's is left there to describe.
    local d
    for d in "${dirs[@]}"; do
        if [ "$d" = "$prefix/share/mime" ] && [ -z "$(ls -A "$d/packages" 2>/dev/null)" ]; then
            rm -rf "$d"
        elif [ "$d" = "$prefix/share/applications" ] && ! compgen -G "$d/*.desktop" >/dev/null; then
            rm -f "$d/mimeinfo.cache"
        fi
    done
    # Deepest first: the list has each directory after the one above it.
    local i
    for ((i = ${#dirs[@]} - 1; i >= 0; i--)); do
        rmdir "${dirs[i]}" 2>/dev/null || true
    done
}

install_into() {
    local build=$1 prefix=$2 made_prefix=$3
    [ -f "$build/cmake_install.cmake" ] || fail "$build is not a build directory"
    local stage
    stage=$(mktemp -d)
    trap 'rm -rf "$stage"' RETURN
    # What the install puts there, first into a directory of its own.
    DESTDIR=$stage cmake --install "$build" --prefix "$prefix" --strip >/dev/null
    [ -d "$stage$prefix" ] || fail "the install put nothing under $prefix"
    [ ! -f "$prefix/share/murmex/installed-files" ] || uninstall "$prefix"

    local list=$prefix/share/murmex/installed-files rel path
    local lines=("# What tools/local-install.sh put under $prefix; its uninstall removes it."
                 "# f SHA-256 FILE: a file the install put there; d DIRECTORY: one it made.")
    [ "$made_prefix" = no ] || lines+=("d $prefix")
    # The directories that are not there yet, each after the one above it.
    while IFS= read -r rel; do
        [ -d "$prefix$rel" ] || lines+=("d $prefix$rel")
    done < <(cd "$stage$prefix" && find . -mindepth 1 -type d | sed 's/^\.//' | sort)
    [ -d "$prefix/share/murmex" ] || [ -d "$stage$prefix/share/murmex" ] || lines+=("d $prefix/share/murmex")
    while IFS= read -r rel; do
        lines+=("f $(sha256sum <"$stage$prefix$rel" | cut -d' ' -f1) $prefix$rel")
    done < <(cd "$stage$prefix" && find . \( -type f -o -type l \) | sed 's/^\.//' | sort)
    # The list comes first, so that an install that fails half-way can still
    # be removed.
    mkdir -p "$prefix/share/murmex"
    printf '%s\n' "${lines[@]}" >"$list"
    while IFS= read -r rel; do
        mkdir -p "$(dirname "$prefix$rel")"
        # Beside it, then renamed over it: a program that runs keeps its file.
        cp -P --preserve=mode,timestamps "$stage$prefix$rel" "$prefix$rel.new$$"
        mv -f "$prefix$rel.new$$" "$prefix$rel"
    done < <(cd "$stage$prefix" && find . \( -type f -o -type l \) | sed 's/^\.//' | sort)
    update_databases "$prefix"
    echo "local-install: installed under $prefix ($(grep -c '^f ' "$list") files); $list lists them"
}

case $1 in
install)
    [ $# -eq 3 ] || fail "usage: local-install.sh install BUILD_DIR PREFIX"
    made_prefix=no
    [ -d "$3" ] || made_prefix=yes
    mkdir -p "$3"
    install_into "$(cd "$2" && pwd)" "$(cd "$3" && pwd)" "$made_prefix"
    ;;
uninstall)
    [ $# -eq 2 ] || fail "usage: local-install.sh uninstall PREFIX"
    [ -d "$2" ] || fail "$2 is not a directory"
    prefix=$(cd "$2" && pwd)
    uninstall "$prefix"
    echo "local-install: removed what the install put under $prefix"
    ;;
*)
    fail "usage: local-install.sh install BUILD_DIR PREFIX | uninstall PREFIX"
    ;;
esac
