#!/usr/bin/env bash
# Fails when a source folder includes a folder above it. The direction, from the bottom:
#   core                      plain C++: the standard library and its own headers, no Qt
#   cloud                     core
#   platform                  core, cloud (plain C++, no Qt)
#   formatting                core (Qt)
#   viewmodels                core, cloud, formatting (Qt)
#   views                     core, formatting, viewmodels (the QML's C++)
#   app                       everything above
# Quoted includes name their folder from Quorvel/ ("core/model/Date.h") or from the project root
# ("platform/FileLock.h"); an include without a folder is one of the same folder.
set -euo pipefail
cd "$(dirname "$0")/.."

declare -A allowed=(
  [Quorvel/core]="core"
  [Quorvel/cloud]="core cloud"
  [platform]="core cloud platform"
  [Quorvel/formatting]="core formatting"
  [Quorvel/viewmodels]="core cloud formatting viewmodels"
  [Quorvel/views]="core formatting viewmodels views"
)
# Folders whose C++ stays free of Qt.
plain="Quorvel/core Quorvel/cloud platform"
layers="core cloud platform formatting viewmodels views app"

failures=()
for folder in "${!allowed[@]}"; do
  [ -d "$folder" ] || continue
  # One awk over all of a folder's includes: "<file>:<line>:<text>" in, a line per finding out.
  while IFS= read -r finding; do
    failures+=("$finding")
  done < <(grep -rnE --include='*.h' --include='*.cpp' \
      '^[[:space:]]*#[[:space:]]*include[[:space:]]*"[^"/]+/' "$folder" |
    awk -v folder="$folder" -v allowed=" ${allowed[$folder]} " -v layers=" $layers " '{
      split($0, part, ":")
      match($0, /"[^"]*"/)
      target = substr($0, RSTART + 1, RLENGTH - 2)
      top = target
      sub(/\/.*/, "", top)
      if (index(layers, " " top " ") && !index(allowed, " " top " "))
        printf "%s:%s: %s may not include \"%s\"\n", part[1], part[2], folder, target
    }')
done
for folder in $plain; do
  [ -d "$folder" ] || continue
  while IFS= read -r hit; do
    failures+=("$hit: $folder stays free of Qt")
  done < <(grep -rnE --include='*.h' --include='*.cpp' \
    '^[[:space:]]*#[[:space:]]*include[[:space:]]*<Q[A-Za-z0-9_]*(/|>)' "$folder" |
    cut -d: -f1,2 || true)
done

if [ "${#failures[@]}" -gt 0 ]; then
  echo "Includes against the folders' direction:" >&2
  printf '  %s\n' "${failures[@]}" >&2
  exit 1
fi
echo "includes: every folder includes only the folders below it."
