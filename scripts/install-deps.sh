#!/usr/bin/env bash
# Installs every Debian package the project builds, tests and runs with.
# Idempotent: when everything is present it returns at once without touching apt.
set -euo pipefail

packages=(
  # toolchain and test tools
  build-essential cmake ninja-build pkg-config git clang libclang-rt-14-dev ccache
  libgtest-dev libgmock-dev libbenchmark-dev
  # libraries of the receiver and its tools
  libasio-dev nlohmann-json3-dev libsodium-dev libopenh264-dev
  libavcodec-dev libavutil-dev libswscale-dev ffmpeg
  libsdl2-dev libimgui-dev libturbojpeg0-dev libyuv-dev libstb-dev
  libspdlog-dev libfmt-dev libcli11-dev
  # Windows cross build and its tests
  g++-mingw-w64-x86-64-posix wine wine64
  # Wine's H.264 Media Foundation transform decodes through GStreamer
  gstreamer1.0-plugins-base gstreamer1.0-plugins-bad gstreamer1.0-libav
  # cross-building the Windows libraries from Debian's sources (windows-deps.sh)
  nasm autoconf automake libtool dpkg-dev
  # window tests: virtual display, input, screenshots, software OpenGL
  xvfb xauth xdotool x11-utils imagemagick libgl1-mesa-dri mesa-utils openbox
  # the window's faces (embedded at build time)
  fonts-inter fonts-dejavu-core
  # USB through adb, and test networks in namespaces (veth, NAT)
  adb iproute2 nftables
  # the fake phone that the real adb talks to in the USB test
  python3
  # finding processes by name (the Wine CPU benchmark)
  procps
  # packages (scripts/package.sh): the Windows setup program, the zip (the
  # .deb's library dependencies come from dpkg-dev, above); the menu entry's check
  nsis zip desktop-file-utils
)

missing=()
for p in "${packages[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed'; then
    missing+=("$p")
  fi
done
[ ${#missing[@]} -eq 0 ] && exit 0

echo "install-deps: installing ${missing[*]}" >&2
sudo_cmd=()
[ "$(id -u)" -ne 0 ] && sudo_cmd=(sudo)
export DEBIAN_FRONTEND=noninteractive
"${sudo_cmd[@]}" apt-get update -q
"${sudo_cmd[@]}" apt-get install -y -q --no-install-recommends "${missing[@]}"
