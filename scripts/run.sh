#!/usr/bin/env bash
# Installs what is missing, builds and starts Orbenu. Without a display it runs on Qt's
# offscreen platform.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/build.sh default
app=build/bin/orbenu
if [ ! -x "$app" ]; then
  echo "The desktop app is not built yet; the tracking core and its tests are." >&2
  exit 0
fi
if [ -z "${DISPLAY:-}" ] && [ -z "${WAYLAND_DISPLAY:-}" ] && [ -z "${QT_QPA_PLATFORM:-}" ]; then
  echo "No display found: running on Qt's offscreen platform."
  export QT_QPA_PLATFORM=offscreen
fi
exec "$app" "$@"
