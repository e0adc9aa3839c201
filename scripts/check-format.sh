#!/usr/bin/env bash
# Fails when a C++ source is not formatted as .clang-format says (clang-format 14, as Debian 12
# ships it).
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
cd "$root"
if git rev-parse --is-inside-work-tree >/dev/null 2>&1; then
  mapfile -t files < <(git ls-files '*.cc' '*.h')
else
  mapfile -t files < <(find app bench engine fuzz helper native platform plugins runner tests tools \
                            -name '*.cc' -o -name '*.h' | sort)
fi
clang-format --dry-run -Werror "${files[@]}"
echo "clang-format: ${#files[@]} files formatted"
