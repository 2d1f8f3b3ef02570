#!/usr/bin/env bash
# Installs the Debian 12 packages needed to build, run and test Quillmar.
# Safe to run again: apt skips what is already installed.
set -euo pipefail

packages=(
  # toolchain
  build-essential cmake ninja-build ccache pkg-config git
  # Qt 6 and coroutines
  qt6-base-dev libqt6network6 qt6-svg-dev libqt6svg6 qt6-image-formats-plugins qcoro-qt6-dev qtkeychain-qt6-dev
  libgl-dev libxkbcommon-dev
  # storage and crypto
  libsqlite3-dev libsodium-dev
  # the shared catalogue on a PostgreSQL server: libpq to build against, the server for the tests
  postgresql libpq-dev
  # product export archives
  libzip-dev
  # barcode symbols for location labels
  libzint-dev
  # serial scale
  libserialport-dev
  # cameras and video playback
  qt6-multimedia-dev gstreamer1.0-plugins-good gstreamer1.0-plugins-bad gstreamer1.0-libav
  # H.264 for clips: x264enc, picked before the encoders that do not work on a desk (see qt_camera.cpp)
  gstreamer1.0-plugins-ugly
  # fonts for the three interface languages
  fonts-noto-core fonts-noto-cjk fonts-dejavu-core
  # tests and benchmarks
  libbenchmark-dev xvfb xauth libcpp-httplib-dev socat curl
  # test webcams: a GStreamer plug-in that Qt Multimedia's real backend opens, and the tools to look
  # at them by hand (gst-launch-1.0, gst-device-monitor-1.0)
  libgstreamer1.0-dev libgstreamer-plugins-base1.0-dev gstreamer1.0-tools gstreamer1.0-plugins-base-apps
  # https peers in tests: self-signed certificates made at test time
  openssl
  # reading export archives back (unzip) and the export benchmark's reference (zip)
  zip unzip
  # label PDFs read back in tests (pdfinfo, pdftoppm, zbarimg) and the label benchmark's reference (zint)
  poppler-utils zbar-tools zint
  # video post-processing (ffmpeg) and reading video sizes back in tests (ffprobe)
  ffmpeg
)

sudo_cmd=()
if [ "$(id -u)" -ne 0 ]; then
  sudo_cmd=(sudo)
fi

missing=()
for p in "${packages[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed"; then
    missing+=("$p")
  fi
done

if [ "${#missing[@]}" -eq 0 ]; then
  echo "install-deps: all packages present"
  exit 0
fi

echo "install-deps: installing ${missing[*]}"
export DEBIAN_FRONTEND=noninteractive
"${sudo_cmd[@]}" apt-get update -qq
"${sudo_cmd[@]}" apt-get install -y -qq --no-install-recommends "${missing[@]}"
