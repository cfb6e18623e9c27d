#!/usr/bin/env bash
# Fails when a tracked C++ file differs from the project's .clang-format; fix with
# clang-format -i on the files it names.
set -euo pipefail
cd "$(dirname "$0")/.."
if git rev-parse --is-inside-work-tree >/dev/null 2>&1; then
  mapfile -t files < <(git ls-files '*.cpp' '*.h')
else
  mapfile -t files < <(find Quorvel platform tests bench Resources -name '*.cpp' -o -name '*.h' | sort)
fi
clang-format --dry-run -Werror "${files[@]}"
echo "clang-format: ${#files[@]} files formatted."
