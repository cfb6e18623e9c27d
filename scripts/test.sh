#!/usr/bin/env bash
# Installs what is missing, checks the C++ formatting, then builds and runs every test: the
# normal build (with qmllint over the QML), then the AddressSanitizer+UBSan build, then the
# ThreadSanitizer build of the core and platform (the "tsan-app" preset adds the Qt app, whose
# Debian libraries are not built for TSan). PRESETS="default" runs just one.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/setup.sh
bash scripts/check-format.sh

# Nothing here writes into the real home or caches, and tests get a private runtime dir; they
# start their own D-Bus daemons where they need one.
scratch="$(mktemp -d)"
trap 'rm -rf "$scratch"' EXIT
mkdir -m 700 "$scratch/runtime"
mkdir "$scratch/home"
export HOME="$scratch/home"
export XDG_CACHE_HOME="$HOME/.cache" XDG_CONFIG_HOME="$HOME/.config"
export XDG_DATA_HOME="$HOME/.local/share" XDG_STATE_HOME="$HOME/.local/state"
export XDG_RUNTIME_DIR="$scratch/runtime"
unset DBUS_SESSION_BUS_ADDRESS DISPLAY WAYLAND_DISPLAY

jobs="$(nproc)"
linted=""
for preset in ${PRESETS:-default asan tsan}; do
  echo "== $preset: build"
  cmake --preset "$preset" >/dev/null
  cmake --build --preset "$preset" -j"$jobs"
  # The presets' build folders: build for "default", build-<name> for the others.
  build_dir="build"
  if [ "$preset" != default ]; then build_dir="build-$preset"; fi
  if [ -z "$linted" ] && [ -f "$build_dir/Quorvel/views/Orbenu/qmldir" ]; then
    echo "== $preset: qmllint"
    bash scripts/qmllint.sh "$build_dir"
    linted=yes
  fi
  echo "== $preset: test"
  ctest --preset "$preset" -j"$jobs"
done
