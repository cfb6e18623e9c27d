#!/usr/bin/env bash
# Renders one window in its states to PNG files, in German and English:
#   panel     the menu-bar panel (tracking off, running, paused, search with and without hits,
#             the new-project form, the product tour over the panel)
#   welcome   the welcome window (loading, signed out, completing the sign-in, error)
#   settings  the settings window (not configured, each sync status, both banners, a failed
#             deletion, the deletion question)
# Usage: scripts/render-states.sh panel|welcome|settings [output folder]
#        (default output folder: <window>-states)
# BUILD_DIR picks the build folder (default: build, the default preset's).
set -euo pipefail
cd "$(dirname "$0")/.."
window="${1:-}"
case "$window" in
  panel | welcome | settings) ;;
  *)
    echo "usage: $0 panel|welcome|settings [output folder]" >&2
    exit 2
    ;;
esac
out="${2:-$window-states}"
build="${BUILD_DIR:-build}"
if [[ ! -f "$build/CMakeCache.txt" ]]; then
  bash scripts/setup.sh
  cmake --preset default >/dev/null
  build=build
fi
cmake --build "$build" --target "render_${window}_states" -j3
renderer="$(find "$build" -type f -name "render_${window}_states" -perm -u+x | head -n 1)"
export FONTCONFIG_FILE="$PWD/tests/views/fonts.conf"
for language in de en; do
  "$renderer" "$out" "$language"
done
