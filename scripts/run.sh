#!/usr/bin/env bash
# Installs what is missing, builds, and starts Tessaron. Arguments go to the program.
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
"$root/scripts/setup.sh"
"$root/scripts/build.sh" release
exec "$root/build/release/bundle/tessaron-desktop" "$@"
