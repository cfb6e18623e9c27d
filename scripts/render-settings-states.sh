#!/usr/bin/env bash
# Renders the settings window in its main states (not configured, each sync status, both
# banners, a failed deletion, the deletion question) to PNG files, in German and English.
# Usage: scripts/render-settings-states.sh [output folder]   (default: settings-states)
# BUILD_DIR picks the build folder (default: build, the default preset's).
set -euo pipefail
cd "$(dirname "$0")/.."
out="${1:-settings-states}"
build="${BUILD_DIR:-build}"
if [[ ! -f "$build/CMakeCache.txt" ]]; then
  bash scripts/setup.sh
  cmake --preset default >/dev/null
  build=build
fi
cmake --build "$build" --target render_settings_states -j3
renderer="$(find "$build" -type f -name render_settings_states -perm -u+x | head -n 1)"
export FONTCONFIG_FILE="$PWD/tests/views/fonts.conf"
for language in de en; do
  "$renderer" "$out" "$language"
done
