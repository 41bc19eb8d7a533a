#!/usr/bin/env bash
# Installs every Debian package that building, running and testing Brelo needs.
# Runs apt-get update only when something is missing.
set -euo pipefail

PACKAGES=(
  build-essential cmake ninja-build ccache pkg-config git
  qt6-base-dev qt6-base-dev-tools qt6-declarative-dev qt6-declarative-dev-tools
  qt6-websockets-dev qt6-multimedia-dev qt6-svg-dev
  libqt6svg6 libqt6opengl6-dev libgl-dev
  # Every QML module a screen loads, also the lazily loaded ones: the imports
  # of src/**/*.qml (QtQuick, .Templates, .Controls with .Basic and .impl,
  # .Layouts, .Shapes, .Window, .Dialogs, QtQml, QtMultimedia), what those
  # depend on (QtQml.Models, QtQml.WorkerScript), and what Qt's own file
  # dialog imports when no native dialog helper exists (QtQuick.Dialogs.quickimpl
  # with Qt.labs.folderlistmodel). tests/app/tst_qmlmodules checks they load.
  qml6-module-qtquick qml6-module-qtquick-controls qml6-module-qtquick-layouts
  qml6-module-qtquick-templates qml6-module-qtquick-window qml6-module-qtqml-workerscript
  qml6-module-qtquick-shapes qml6-module-qtquick-dialogs qml6-module-qtmultimedia
  qml6-module-qtqml-models qml6-module-qt-labs-settings qml6-module-qt-labs-folderlistmodel
  qt6-qpa-plugins qml6-module-qtqml qml6-module-qt5compat-graphicaleffects
  # Image readers beyond the built-in ones (WebP, TIFF) for picked pictures.
  qt6-image-formats-plugins
  qcoro-qt6-dev
  libsqlite3-dev
  libsecret-1-dev gnome-keyring dbus dbus-x11 libglib2.0-dev
  # The media process's system-call filter.
  libseccomp-dev
  libgstreamer1.0-dev libgstreamer-plugins-base1.0-dev libgstreamer-plugins-bad1.0-dev
  gstreamer1.0-plugins-base gstreamer1.0-plugins-good gstreamer1.0-plugins-bad
  gstreamer1.0-nice gstreamer1.0-tools
  gstreamer1.0-libav libtag1-dev zlib1g-dev
  pulseaudio pulseaudio-utils
  libbenchmark-dev
  python3 python3-aiohttp python3-cryptography
  # The call test's peer (tests/calls/webrtcpeer.py): an independent WebRTC
  # implementation, and numpy to judge the tone it receives.
  python3-aiortc python3-numpy
  # tests/support/slowkeyring.py: a slow Secret Service on a test's own bus.
  python3-dbus python3-gi
  fonts-dejavu-core fonts-noto-cjk xvfb
  fonts-inter fonts-jetbrains-mono fonts-noto-color-emoji
  # The application's private font configuration is built in-process.
  libfontconfig-dev
  # tests/structure/check_desktop_identity.py validates the installed desktop
  # entry and software centre entry.
  desktop-file-utils appstream
)

SUDO=""
[ "$(id -u)" -ne 0 ] && SUDO="sudo"
export DEBIAN_FRONTEND=noninteractive

missing=()
for p in "${PACKAGES[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed"; then
    missing+=("$p")
  fi
done

if [ ${#missing[@]} -gt 0 ]; then
  echo "setup: installing ${missing[*]}"
  $SUDO apt-get update -qq
  $SUDO apt-get install -y -qq --no-install-recommends "${missing[@]}"
fi

# GStreamer's PulseAudio elements (calls and playback through the sound
# server): in plugins-good on Debian 12, a package of their own elsewhere.
if ! gst-inspect-1.0 pulsesrc >/dev/null 2>&1; then
  echo "setup: installing gstreamer1.0-pulseaudio"
  $SUDO apt-get update -qq
  $SUDO apt-get install -y -qq --no-install-recommends gstreamer1.0-pulseaudio
fi
