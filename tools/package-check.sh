#!/usr/bin/env bash
# The Debian package as a distribution would take it, without installing it:
# lintian at its pedantic level (every tag shown; an error, a warning or a
# pedantic tag fails; the overrides are share/deb/lintian-overrides), the
# AppStream metainfo and the tree it lists through appstreamcli --pedantic,
# the manual pages through mandoc -T lint, and the versions of the package,
# its changelog and the metainfo's newest release agreeing. Needs lintian,
# appstream, mandoc and python3 (.ci/run installs them).
#   tools/package-check.sh build/release/murmex_VERSION_ARCH.deb
set -euo pipefail
deb=$(realpath "$1")
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
failed=0
fail() {
    echo "FAIL: package check: $*" >&2
    failed=1
}

lintian --pedantic --display-info --display-experimental --show-overrides \
    --fail-on error,warning,pedantic "$deb" || fail "lintian found errors, warnings or pedantic tags"

dpkg-deb -x "$deb" "$work/tree"
metainfo=("$work"/tree/usr/share/metainfo/*.metainfo.xml)
[ -f "${metainfo[0]}" ] || fail "the package has no AppStream metainfo"
appstreamcli validate --pedantic --no-net "${metainfo[@]}" || fail "appstreamcli validate"
appstreamcli validate-tree --pedantic --no-net "$work/tree" || fail "appstreamcli validate-tree"

for page in "$work"/tree/usr/share/man/man1/*.1.gz; do
    said=$(gzip -dc "$page" | mandoc -T lint -W style 2>&1) || true
    [ -z "$said" ] || fail "mandoc -T lint on $(basename "$page"):
$said"
done

version=$(dpkg-deb -f "$deb" Version)
changelog=$(gzip -dc "$work/tree/usr/share/doc/murmex/changelog.gz" | head -1)
[[ $changelog == "murmex ($version) "* ]] || fail "the changelog's newest entry is not $version: $changelog"
release=$(python3 - "${metainfo[0]}" <<'PY'
import sys
import xml.etree.ElementTree as tree
releases = tree.parse(sys.argv[1]).getroot().find("releases")
print(releases[0].get("version") if releases is not None and len(releases) else "")
PY
)
[ "$release" = "$version" ] || fail "the metainfo's newest release is '$release', not $version"

((failed == 0)) || exit 1
echo "package check: $(basename "$deb"): lintian, appstreamcli and mandoc have nothing to say; version $version throughout"
