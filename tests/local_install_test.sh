#!/usr/bin/env bash
# The install into a prefix of the user's own and its uninstall
# (tools/local-install.sh, behind ./dev install and ./dev uninstall), in a
# scratch home whose path has a blank in it and whose ~/.local holds files
# of the user's: the install puts the programs, their pages, completion and
# desktop files there and lists them; an install over an earlier one takes
# away what only the earlier one had; the uninstall leaves the prefix as it
# was before, file for file and byte for byte, but for a file the user
# changed since, which it names and leaves.
#   tests/local_install_test.sh BUILD_DIR
set -euo pipefail
src=$(cd "$(dirname "$0")/.." && pwd)
build=$(cd "${1:?usage: local_install_test.sh BUILD_DIR}" && pwd)
work=$(mktemp -d /tmp/localinstall.XXXXXX)
trap 'rm -rf "$work"' EXIT
fail() {
    echo "FAIL: local install: $*" >&2
    exit 1
}
script=$src/tools/local-install.sh
export HOME="$work/my home"
prefix=$HOME/.local
list=$prefix/share/murmex/installed-files

# The user's own: a program, a desktop entry with the desktop database made
# of it, and an empty manual directory.
mkdir -p "$prefix/bin" "$prefix/share/applications" "$prefix/share/man/man1"
printf '#!/bin/sh\necho mine\n' >"$prefix/bin/mytool"
chmod +x "$prefix/bin/mytool"
printf '[Desktop Entry]\nType=Application\nName=Mine\nExec=mytool %%f\nMimeType=text/plain;\n' \
    >"$prefix/share/applications/mine.desktop"
databases=no
if command -v update-desktop-database >/dev/null && command -v update-mime-database >/dev/null; then
    databases=yes
    update-desktop-database "$prefix/share/applications"
fi
# Every file and directory under the prefix, with each file's bytes.
snapshot() {
    (cd "$prefix" && find . -printf '%y %p\n' | LC_ALL=C sort &&
        find . -type f -print0 | LC_ALL=C sort -z | xargs -0 -r sha256sum)
}
before=$(snapshot)

bash "$script" install "$build" "$prefix" >/dev/null
[ -f "$list" ] || fail "the install wrote no list"
# What must arrive, and be in the list.
for f in bin/murmex bin/murplay bin/murconv \
         share/man/man1/murmex.1.gz share/man/man1/murplay.1.gz share/man/man1/murconv.1.gz \
         share/bash-completion/completions/murmex share/bash-completion/completions/murplay \
         share/bash-completion/completions/murconv \
         share/applications/org.murmex.murmex.desktop share/metainfo/org.murmex.murmex.metainfo.xml \
         share/mime/packages/murmex.xml share/icons/hicolor/scalable/apps/murmex.svg \
         share/doc/murmex/copyright share/doc/murmex/changelog.gz; do
    [ -s "$prefix/$f" ] || fail "$f was not installed"
    grep -qF " $prefix/$f" "$list" || fail "the list does not name $f"
done
[ -x "$prefix/bin/murplay" ] || fail "murplay is not executable"
"$prefix/bin/murplay" --version | grep -q . || fail "the installed murplay does not run"
[ "$(cat "$prefix/bin/mytool")" = "$(printf '#!/bin/sh\necho mine')" ] || fail "the install changed the user's program"
if [ "$databases" = yes ]; then
    grep -q '^application/x-murmex-sound=.*org\.murmex\.murmex\.desktop' "$prefix/share/applications/mimeinfo.cache" ||
        fail "the desktop database does not open .MUR files with murmex"
    [ -s "$prefix/share/mime/application/x-murmex-sound.xml" ] || fail "the MIME database lacks .MUR files"
fi
# Each file the list names is there with the bytes it lists.
while read -r kind sum path; do
    [ "$kind" = f ] || continue
    [ "$(sha256sum <"$path" | cut -d' ' -f1)" = "$sum" ] || fail "$path is not as listed"
done <"$list"

# An install over an earlier one whose list named a file of its own: that
# file goes, the new install's stay.
echo "from an earlier install" >"$prefix/share/murmex/earlier.txt"
echo "f $(sha256sum <"$prefix/share/murmex/earlier.txt" | cut -d' ' -f1) $prefix/share/murmex/earlier.txt" >>"$list"
bash "$script" install "$build" "$prefix" >/dev/null
[ ! -e "$prefix/share/murmex/earlier.txt" ] || fail "a second install kept the earlier install's file"
[ -x "$prefix/bin/murmex" ] || fail "a second install lost murmex"
! grep -q earlier.txt "$list" || fail "the second install's list names the earlier install's file"

bash "$script" uninstall "$prefix" >/dev/null
[ "$(snapshot)" = "$before" ] || fail "the uninstall left the prefix otherwise than it was:
$(diff <(echo "$before") <(snapshot) || true)"

# A file changed since the install stays, named; the rest goes.
bash "$script" install "$build" "$prefix" >/dev/null
echo "my notes" >>"$prefix/share/doc/murmex/behaviour.md"
said=$(bash "$script" uninstall "$prefix" 2>&1 >/dev/null)
grep -qF "$prefix/share/doc/murmex/behaviour.md has changed since the install" <<<"$said" ||
    fail "the uninstall did not name the changed file: $said"
tail -1 "$prefix/share/doc/murmex/behaviour.md" | grep -qx "my notes" || fail "the uninstall removed the changed file"
if [ -e "$prefix/bin/murmex" ] || [ -e "$list" ]; then fail "the uninstall left murmex or its list"; fi

# Nothing to uninstall: said, and the exit status 1.
rm -rf "$prefix/share/doc/murmex"
status=0
said=$(bash "$script" uninstall "$prefix" 2>&1) || status=$?
if [ "$status" -ne 1 ] || ! grep -q "nothing was installed" <<<"$said"; then
    fail "an uninstall without a list said: $said ($status)"
fi
echo "local install: installed, installed again over itself, and removed to the file"
