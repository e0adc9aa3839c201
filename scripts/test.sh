#!/usr/bin/env bash
# Installs what is missing, builds with warnings as errors, runs clang-tidy on
# a fixed set of files, and runs the whole test suite.
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
"$root/scripts/setup.sh"
"$root/scripts/build.sh" ci
# A few minutes: clang-tidy on the fixed set of scripts/check-tidy.sh.
"$root/scripts/check-tidy.sh"
cd "$root"
ctest --preset ci -j2 --timeout 600 "$@"
