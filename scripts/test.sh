#!/usr/bin/env bash
# Installs what is missing, checks the formatting, builds with warnings as errors, runs clang-tidy
# on a fixed set of files, runs the whole test suite, then the unit-level tests again under the
# address and undefined-behaviour sanitizers.
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
"$root/scripts/setup.sh"
"$root/scripts/check-format.sh"
"$root/scripts/build.sh" ci
# A few minutes: clang-tidy on the fixed set of scripts/check-tidy.sh.
"$root/scripts/check-tidy.sh"
cd "$root"
ctest --preset ci -j2 --timeout 600 "$@"
# Only what the unit-level tests need is built: no display, network namespace or daemon there.
cmake --preset asan >/dev/null
cmake --build --preset asan --target unit_tests
ctest --preset asan -j2 -L unit --timeout 600 "$@"
