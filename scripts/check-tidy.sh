#!/usr/bin/env bash
# clang-tidy (the repo's .clang-tidy, every finding an error) over a few files, using the
# compile_commands.json of a configured build (default build/ci).
#
#   scripts/check-tidy.sh            the fixed set below: what CI is to run
#   scripts/check-tidy.sh BASE       the C++ sources changed since the merge base of HEAD and BASE
#                                    (for example main), as a developer runs it before a merge
#
# Why a fixed set in CI: CI sees a fresh clone of main and cannot tell which commits are new, and one
# translation unit costs tidy about half a minute of CPU, so the whole tree (about 150 units) would
# cost over an hour. The fixed set is the pure logic that reads outside input or persisted state,
# where tidy's bug-prone checks pay off most; it takes a few minutes.
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
cd "$root"
build="${TESSARON_TIDY_BUILD:-build/ci}"
fixed=(
  app/domain/signaling/signaling_codec.cc
  app/domain/models/pairing_info.cc
  app/data/adb/adb_output.cc
  app/application/session_controller_preferences.cc
  native/virtual_camera/src/video_apps_check.cc
)
if (($# > 0)); then
  base="$(git merge-base HEAD "$1")"
  mapfile -t files < <(git diff --name-only --diff-filter=d "$base" HEAD -- '*.cc' |
                         while read -r f; do grep -q "\"$root/$f\"" "$build/compile_commands.json" && echo "$f"; done)
else
  files=("${fixed[@]}")
fi
if ((${#files[@]} == 0)); then
  echo "clang-tidy: no C++ source to check"
  exit 0
fi
clang-tidy -p "$build" --quiet --warnings-as-errors='*' "${files[@]}"
echo "clang-tidy: ${#files[@]} files clean"
