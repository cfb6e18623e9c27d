#!/usr/bin/env bash
# Renders the welcome window in its states (loading, signed out, completing the sign-in, error)
# to PNG files, in German and English.
# Usage: scripts/render-welcome-states.sh [output folder]   (default: welcome-states)
# BUILD_DIR picks the build folder (default: build, the default preset's).
set -euo pipefail
cd "$(dirname "$0")/.."
out="${1:-welcome-states}"
build="${BUILD_DIR:-build}"
if [[ ! -f "$build/CMakeCache.txt" ]]; then
  bash scripts/setup.sh
  cmake --preset default >/dev/null
  build=build
fi
cmake --build "$build" --target render_welcome_states -j"$(nproc)"
renderer="$(find "$build" -type f -name render_welcome_states -perm -u+x | head -n 1)"
export FONTCONFIG_FILE="$PWD/tests/views/fonts.conf"
for language in de en; do
  "$renderer" "$out" "$language"
done
