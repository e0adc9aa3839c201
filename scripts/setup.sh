#!/usr/bin/env bash
# Installs the Debian packages that the given sections of packages.txt list (default: build, run
# and test). Safe to run again: it installs only what is missing.
#
#   scripts/setup.sh [SECTION...]
set -euo pipefail
here="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
sections=("$@")
((${#sections[@]})) || sections=(build run test)
# A line "# name" or "# name (…)" starts a section; other comments and blank lines are skipped.
mapfile -t wanted < <(awk -v want=" ${sections[*]} " '
  /^# [a-z]+( \(.*)?$/ { section = $2; next }
  /^#/ || /^[[:space:]]*$/ { next }
  index(want, " " section " ") { print $1 }' "$here/packages.txt")
if ((${#wanted[@]} == 0)); then
  echo "No packages in the sections: ${sections[*]}" >&2
  exit 2
fi

missing=()
for package in "${wanted[@]}"; do
  status=$(dpkg-query -W -f='${Status}' "$package" 2>/dev/null || true)
  [[ "$status" == "install ok installed" ]] || missing+=("$package")
done
if ((${#missing[@]} == 0)); then
  exit 0
fi

sudo=()
if [[ $(id -u) -ne 0 ]]; then
  sudo=(sudo)
fi
echo "Installing ${#missing[@]} missing packages: ${missing[*]}"
"${sudo[@]}" apt-get update -qq
DEBIAN_FRONTEND=noninteractive "${sudo[@]}" apt-get install -y -qq --no-install-recommends "${missing[@]}"
