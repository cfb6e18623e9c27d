#!/usr/bin/env bash
# Installs every Debian package the project builds, tests and runs with.
# Idempotent and non-interactive; works as root or through sudo. A user without sudo is told
# which packages are missing and the one command that installs them as root.
set -euo pipefail

PACKAGES=(
  build-essential cmake ninja-build pkg-config clang-format
  qt6-base-dev qt6-declarative-dev qt6-tools-dev qt6-l10n-tools qt6-tools-dev-tools
  qml6-module-qtquick qml6-module-qtquick-controls qml6-module-qtquick-templates
  qml6-module-qtquick-layouts qml6-module-qtquick-window qml6-module-qtquick-shapes
  qml6-module-qtqml-workerscript qml6-module-qttest
  nlohmann-json3-dev libhowardhinnant-date-dev libicu-dev libcurl4-gnutls-dev libsqlite3-dev
  libsecret-1-dev libsystemd-dev uuid-dev libcpp-httplib-dev libglib2.0-dev
  libgtest-dev libgmock-dev libbenchmark-dev
  gnome-keyring dbus dbus-x11 xvfb fonts-dejavu-core fontconfig tzdata
  iproute2  # the reachability test builds its own network namespace with ip
  postgresql  # the throwaway database cluster under the local test backend
  libpq-dev  # the test backend's database client
  libssl-dev  # HMAC for the test backend's access tokens
  openbox  # window manager on the test X server and in the idle benchmark
  weston  # Wayland compositor for the lost-display test
  qt6-wayland  # Qt's Wayland platform, for the app and the lost-display test
  # qmllint, run by the test command over the QML, and the QtQml types it checks against
  qt6-declarative-dev-tools
  qml6-module-qtqml
  # desktop-file-validate, run on the installed launcher entry
  desktop-file-utils
  xfwm4  # a second window manager for the test desktop
  libxcb1-dev  # the test desktop asks the X server for window geometry
  fonts-noto-color-emoji  # the product tour's titles end in an emoji
  fonts-cantarell  # a font whose digits differ in width, for the tests of the times' tabular digits
  xdotool  # the end-to-end test clicks in the app's windows on the test X server
  mold  # a faster linker for the test programs (the build uses it when it is there)
)

missing=()
for p in "${PACKAGES[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed"; then
    missing+=("$p")
  fi
done

if [ "${#missing[@]}" -eq 0 ]; then
  exit 0
fi

# Other apt runs on the machine (an update in the background) hold the lock for a while.
install=(apt-get install -y -q -o DPkg::Lock::Timeout=600 --no-install-recommends "${missing[@]}")
if [ "$(id -u)" -eq 0 ]; then
  as_root=()
elif command -v sudo >/dev/null 2>&1; then
  as_root=(sudo)
else
  # A Debian installed with a root password has no sudo: say what to do instead of failing
  # half-way. "su -" gives root's PATH, without which dpkg does not find ldconfig.
  echo "These Debian packages are missing: ${missing[*]}" >&2
  echo "Install them as root, then run this again:" >&2
  echo "  su - -c 'apt-get update && ${install[*]}'" >&2
  exit 1
fi

echo "Installing: ${missing[*]}"
"${as_root[@]}" apt-get update -q
"${as_root[@]}" env DEBIAN_FRONTEND=noninteractive "${install[@]}"
