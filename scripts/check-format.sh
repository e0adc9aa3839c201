#!/usr/bin/env bash
# Fails when a tracked C++ source is not formatted as .clang-format says (clang-format 14, as Debian
# 12 ships it). Files named in scripts/format-pending.txt are left out until the work on them that
# is in flight elsewhere has landed; then they are formatted and leave the list.
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
cd "$root"
pending="$root/scripts/format-pending.txt"
if git rev-parse --is-inside-work-tree >/dev/null 2>&1; then
  mapfile -t files < <(git ls-files '*.cc' '*.h')
else
  mapfile -t files < <(find app bench engine fuzz helper native platform plugins runner tests tools \
                            -name '*.cc' -o -name '*.h' | sort)
fi
mapfile -t skipped < <(grep -v -e '^#' -e '^[[:space:]]*$' "$pending")
checked=()
for file in "${files[@]}"; do
  skip=0
  for s in "${skipped[@]}"; do [[ "$file" == "$s" ]] && skip=1 && break; done
  ((skip)) || checked+=("$file")
done
clang-format --dry-run -Werror "${checked[@]}"
echo "clang-format: ${#checked[@]} files formatted, ${#skipped[@]} pending"
