#!/usr/bin/env bash
# Installs what is missing, builds the app (only the app: no tests or benchmarks) and starts it.
# Without a display it runs on Qt's offscreen platform.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/setup.sh
cmake --preset default >/dev/null
cmake --build --preset default --target orbenu -j"$(nproc)"
if [ -z "${DISPLAY:-}" ] && [ -z "${WAYLAND_DISPLAY:-}" ] && [ -z "${QT_QPA_PLATFORM:-}" ]; then
  echo "No display found: running on Qt's offscreen platform."
  export QT_QPA_PLATFORM=offscreen
fi
exec build/bin/orbenu "$@"
