#!/usr/bin/env bash
# Builds the Debian package from the release preset and checks it: installs what is missing,
# builds, packs with CPack, then runs lintian on the package and the desktop entry and AppStream
# validators on the files as the package installs them. Prints the package's path last.
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
"$root/scripts/setup.sh" build package
"$root/scripts/build.sh" release
cd "$root"
rm -f build/release/tessaron_*.deb
cpack --preset release
debs=(build/release/tessaron_*.deb)
deb="${debs[0]}"

echo "== lintian"
lintian --fail-on error --display-info "$deb"

echo "== the installed desktop entry and AppStream metadata"
unpacked="$(mktemp -d)"
trap 'rm -rf "$unpacked"' EXIT
dpkg-deb -x "$deb" "$unpacked"
desktop-file-validate "$unpacked/usr/share/applications/com.vantrelo.tessaron.desktop"
# --no-net: the screenshots are published with the release, after this build.
appstreamcli validate --pedantic --no-net "$unpacked/usr/share/metainfo/com.vantrelo.tessaron.metainfo.xml"

echo "$root/$deb"
