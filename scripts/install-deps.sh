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
  # Windows cross builds (64-bit, and 32-bit for the 32-bit virtual camera)
  # and their tests; 32-bit Wine is added below where it can run
  g++-mingw-w64-x86-64-posix g++-mingw-w64-i686-posix wine wine64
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
  # the Linux camera and microphone (PipeWire nodes) and their tests: a
  # private daemon and session manager on a private bus, GStreamer's
  # pipewiresrc with gst-launch-1.0 (pngenc, multifilesink) and pw-record
  libpipewire-0.3-dev pipewire pipewire-bin wireplumber dbus
  gstreamer1.0-pipewire gstreamer1.0-tools gstreamer1.0-plugins-good
  # packages (scripts/package.sh): the Windows setup program, the zip (the
  # .deb's library dependencies come from dpkg-dev, above); the menu entry's check
  nsis zip desktop-file-utils
  # the phone's browser as a camera: HTTPS and the secure WebSocket
  # (OpenSSL), the address as a QR code and its reading back in tests, the
  # browsers that play the phone and read the cameras in tests, Node.js for
  # the page's own unit tests
  libssl-dev libqrencode-dev zbar-tools chromium firefox-esr nodejs
  # the tests read the served certificate with the openssl program and set
  # the portal's camera permission with gdbus
  openssl libglib2.0-bin
  # the browsers' way to the PipeWire camera and microphone in tests: the
  # Camera portal with a backend that answers it, PulseAudio's interface
  xdg-desktop-portal xdg-desktop-portal-gtk pipewire-pulse
  # a lossy, jittery link between two network namespaces (wirefilter)
  vde2
)

# 32-bit Wine runs the 32-bit virtual camera's tests in the same prefix as
# the 64-bit programs. It is a 32-bit Linux program, and on a kernel that
# does not run those it cannot start; installed there it would even break
# the `wine` command for 64-bit programs (Debian's wrapper prefers it). So
# it comes only where the kernel runs 32-bit programs: the i386 architecture
# is added once (the package lists are fetched again with the install).
add_i386=0
if bash "$(dirname "$0")/wine32-ready.sh" --kernel >/dev/null; then
  packages+=(wine32:i386)
  dpkg --print-foreign-architectures | grep -qx i386 || add_i386=1
fi

missing=()
for p in "${packages[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed'; then
    missing+=("$p")
  fi
done
[ ${#missing[@]} -eq 0 ] && [ $add_i386 -eq 0 ] && exit 0

echo "install-deps: installing ${missing[*]}" >&2
sudo_cmd=()
[ "$(id -u)" -ne 0 ] && sudo_cmd=(sudo)
export DEBIAN_FRONTEND=noninteractive
if [ $add_i386 -eq 1 ]; then
  echo "install-deps: adding the i386 architecture (32-bit Wine)" >&2
  "${sudo_cmd[@]}" dpkg --add-architecture i386
fi
"${sudo_cmd[@]}" apt-get update -q
"${sudo_cmd[@]}" apt-get install -y -q --no-install-recommends "${missing[@]}"
