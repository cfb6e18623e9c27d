#!/usr/bin/env bash
# Installs what is missing, builds and runs every test: the normal build, then the
# AddressSanitizer+UBSan build, then the ThreadSanitizer build of the core and platform (the
# "tsan-app" preset adds the Qt app, whose Debian libraries are not built for TSan).
# PRESETS="default" runs just one.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/setup.sh

# Tests get a private runtime dir; they start their own D-Bus daemons where they need one.
runtime_dir="$(mktemp -d)"
chmod 700 "$runtime_dir"
trap 'rm -rf "$runtime_dir"' EXIT
export XDG_RUNTIME_DIR="$runtime_dir"
unset DBUS_SESSION_BUS_ADDRESS DISPLAY WAYLAND_DISPLAY

jobs="$(nproc)"
for preset in ${PRESETS:-default asan tsan}; do
  echo "== $preset: build"
  cmake --preset "$preset" >/dev/null
  cmake --build --preset "$preset" -j"$jobs"
  echo "== $preset: test"
  ctest --preset "$preset" -j"$jobs"
done
