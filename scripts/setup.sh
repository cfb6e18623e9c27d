#!/usr/bin/env bash
# Installs every Debian package the project builds, tests and runs with.
# Idempotent and non-interactive; works as root or through sudo.
set -euo pipefail

PACKAGES=(
  build-essential cmake ninja-build pkg-config clang-format
  qt6-base-dev qt6-declarative-dev qt6-tools-dev qt6-l10n-tools qt6-tools-dev-tools
  qml6-module-qtquick qml6-module-qtquick-controls qml6-module-qtquick-templates
  qml6-module-qtquick-layouts qml6-module-qtquick-window qml6-module-qtquick-shapes
  qml6-module-qtqml-workerscript qml6-module-qttest
  nlohmann-json3-dev libhowardhinnant-date-dev libicu-dev libcurl4-openssl-dev libsqlite3-dev
  libsecret-1-dev libsystemd-dev uuid-dev libcpp-httplib-dev libglib2.0-dev
  libgtest-dev libgmock-dev libbenchmark-dev
  gnome-keyring dbus dbus-x11 xvfb fonts-dejavu-core fontconfig tzdata
  openbox  # the window manager of the test desktop
  xfwm4  # a second window manager for the test desktop
  weston  # the Wayland compositor of the test desktop
  qt6-wayland  # Qt's Wayland platform: what Wayland users run
  libxcb1-dev  # the test desktop asks the X server for window geometry
)

SUDO=""
if [ "$(id -u)" -ne 0 ]; then SUDO="sudo"; fi

missing=()
for p in "${PACKAGES[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed"; then
    missing+=("$p")
  fi
done

if [ "${#missing[@]}" -gt 0 ]; then
  echo "Installing: ${missing[*]}"
  export DEBIAN_FRONTEND=noninteractive
  $SUDO apt-get update -q
  $SUDO env DEBIAN_FRONTEND=noninteractive apt-get install -y -q --no-install-recommends "${missing[@]}"
fi
