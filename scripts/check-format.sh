#!/usr/bin/env bash
# Fails when a tracked C++ file differs from what clang-format (with the
# tree's .clang-format) makes of it; lists the files that differ.
set -uo pipefail
cd "$(dirname "$0")/.."
command -v clang-format >/dev/null || { echo "format: clang-format is not installed"; exit 1; }
bad=()
while IFS= read -r f; do
  [[ -f "$f" ]] || continue
  if ! clang-format --dry-run --Werror "$f" >/dev/null 2>&1; then bad+=("$f"); fi
done < <(git ls-files '*.cpp' '*.h' '*.cc')
if ((${#bad[@]})); then
  printf 'format: %s differs from clang-format\n' "${bad[@]}"
  echo "format: run clang-format -i on the files above"
  exit 1
fi
echo "format: every C++ file is formatted"
