#!/usr/bin/env bash
# Renders the menu-bar panel in its main states (tracking off, running, paused, search with and
# without hits, the new-project form, the product tour over the panel) to PNG files, in German
# and English.
# Usage: scripts/render-panel-states.sh [output folder]   (default: panel-states)
# BUILD_DIR picks the build folder (default: build, the default preset's).
set -euo pipefail
cd "$(dirname "$0")/.."
out="${1:-panel-states}"
build="${BUILD_DIR:-build}"
if [[ ! -f "$build/CMakeCache.txt" ]]; then
  bash scripts/setup.sh
  cmake --preset default >/dev/null
  build=build
fi
cmake --build "$build" --target render_panel_states -j"$(nproc)"
renderer="$(find "$build" -type f -name render_panel_states -perm -u+x | head -n 1)"
export FONTCONFIG_FILE="$PWD/tests/views/fonts.conf"
for language in de en; do
  "$renderer" "$out" "$language"
done
