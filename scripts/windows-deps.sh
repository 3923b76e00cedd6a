#!/usr/bin/env bash
# Builds the libraries of the Windows receiver as static mingw-w64 libraries
# and prints the folder they are installed in (the prefix) as its last line.
#
# Debian packages none of these libraries for mingw, but it packages their
# sources: the script fetches the source packages of exactly the versions the
# native build uses (those of the installed -dev packages) with the ordinary
# apt client, through a private deb-src list derived from this machine's own
# apt sources, and cross-builds each one. apt checks every file it fetches
# against the archive's signed index, as it does for binary packages. No
# system apt configuration is changed.
#
# The prefix is cached outside any build tree, under
#   ${XDG_CACHE_HOME:-$HOME/.cache}/quillonex/windows-deps/<key>
# where <key> hashes the source versions, the compiler's version and this
# script, so a run with nothing changed returns at once. Concurrent runs wait
# for each other (one lock per cache folder). Progress goes to stderr.
set -euo pipefail

host=x86_64-w64-mingw32
cc=$host-gcc-posix
cxx=$host-g++-posix
jobs=${QUILLONEX_JOBS:-$(nproc)}

# Library name -> the installed -dev package whose source version we build.
libraries=(sdl2 imgui sodium openh264 turbojpeg ffmpeg stb openssl qrencode)
declare -A dev_package=(
  [sdl2]=libsdl2-dev [imgui]=libimgui-dev [sodium]=libsodium-dev [openh264]=libopenh264-dev
  [turbojpeg]=libturbojpeg0-dev [ffmpeg]=libavcodec-dev [stb]=libstb-dev
  [openssl]=libssl-dev [qrencode]=libqrencode-dev
)

say() { echo "windows-deps: $*" >&2; }
die() { say "$*"; exit 1; }

command -v "$cc" >/dev/null || die "$cc is missing (scripts/install-deps.sh installs it)"

# "<source package>=<source version>" of each library, from dpkg (no network).
declare -A source_of
for lib in "${libraries[@]}"; do
  spec=$(dpkg-query -W -f='${source:Package}=${source:Version}' "${dev_package[$lib]}" 2>/dev/null) ||
    die "${dev_package[$lib]} is not installed (scripts/install-deps.sh installs it)"
  source_of[$lib]=$spec
done

script_hash=$(sha256sum "$0" | cut -c1-16)
key=$( {
  for lib in "${libraries[@]}"; do echo "${source_of[$lib]}"; done
  "$cc" --version | head -n1
  "$cxx" --version | head -n1
  nasm -v 2>/dev/null || true
  echo "$script_hash"
} | sha256sum | cut -c1-16)

cache_root=${XDG_CACHE_HOME:-$HOME/.cache}/quillonex/windows-deps
prefix=$cache_root/$key
mkdir -p "$cache_root"
exec 9>"$prefix.lock"
flock 9

if [ -f "$prefix/.complete" ]; then
  say "cached in $prefix"
  echo "$prefix"
  exit 0
fi

rm -rf "$prefix"
mkdir -p "$prefix/include" "$prefix/lib"
work=$(mktemp -d "${TMPDIR:-/tmp}/quillonex-windows-deps.XXXXXX")
# A failed build leaves no half prefix behind: only .complete marks a usable one.
trap 'rm -rf "$work"; [ -f "$prefix/.complete" ] || rm -rf "$prefix"' EXIT
started=$SECONDS

# --- sources ---------------------------------------------------------------

# deb-src entries for every archive this machine takes binary packages from,
# in a private apt state folder.
write_source_list() {
  local apt=$1 file
  mkdir -p "$apt/lists/partial" "$apt/cache/archives/partial" "$apt/parts"
  : >"$apt/sources.list"
  for file in /etc/apt/sources.list /etc/apt/sources.list.d/*.list; do
    [ -f "$file" ] && sed -n 's/^[[:space:]]*deb[[:space:]]\+/deb-src /p' "$file" >>"$apt/sources.list"
  done
  for file in /etc/apt/sources.list.d/*.sources; do
    [ -f "$file" ] && sed 's/^Types:.*/Types: deb-src/' "$file" >"$apt/parts/$(basename "$file")"
  done
  return 0
}

fetch_sources() {
  local apt=$work/apt
  write_source_list "$apt"
  local options=(-q -o Dir::Etc::sourcelist="$apt/sources.list" -o Dir::Etc::sourceparts="$apt/parts"
                 -o Dir::State::Lists="$apt/lists" -o Dir::Cache="$apt/cache")
  # As root apt hands downloads to its sandbox user, who cannot write here.
  [ "$(id -u)" -eq 0 ] && options+=(-o APT::Sandbox::User=root)
  say "fetching the source index"
  apt-get "${options[@]}" update >"$work/apt.log" 2>&1 || { tail -n 20 "$work/apt.log" >&2; die "apt-get update failed"; }
  local wanted=()
  for lib in "${libraries[@]}"; do
    [ "$lib" = stb ] || wanted+=("${source_of[$lib]}")
  done
  say "fetching ${wanted[*]}"
  mkdir -p "$work/src"
  (cd "$work/src" && apt-get "${options[@]}" source "${wanted[@]}") >>"$work/apt.log" 2>&1 ||
    { tail -n 20 "$work/apt.log" >&2; die "apt-get source failed"; }
}

# The unpacked source folder of a library.
source_dir() {
  local name=${source_of[$1]%%=*}
  local dirs=("$work/src/$name"-*/)
  [ -d "${dirs[0]}" ] || die "no unpacked source for $name"
  echo "${dirs[0]%/}"
}

# --- the builds, one function per library ------------------------------------

cat >"$work/toolchain.cmake" <<EOF
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR AMD64)
set(CMAKE_C_COMPILER $cc)
set(CMAKE_CXX_COMPILER $cxx)
set(CMAKE_RC_COMPILER $host-windres)
set(CMAKE_FIND_ROOT_PATH /usr/$host $prefix)
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
EOF
cmake_configure() {
  cmake -G Ninja -DCMAKE_TOOLCHAIN_FILE="$work/toolchain.cmake" -DCMAKE_BUILD_TYPE=Release \
    -DCMAKE_INSTALL_PREFIX="$prefix" "$@"
}

build_sdl2() {
  local src
  src=$(source_dir sdl2)
  cmake_configure -S "$src" -B "$work/build-sdl2" -DSDL_SHARED=OFF -DSDL_STATIC=ON -DSDL_TEST=OFF \
    -DSDL_WASAPI=ON -DSDL_DIRECTX=ON -DSDL_OPENGL=ON -DSDL_RENDER_D3D=OFF \
    -DSDL_JOYSTICK=OFF -DSDL_HAPTIC=OFF -DSDL_HIDAPI=OFF -DSDL_SENSOR=OFF -DSDL_POWER=OFF
  cmake --build "$work/build-sdl2" -j "$jobs"
  cmake --install "$work/build-sdl2"
}

# Dear ImGui has no build of its own for this use: the core, the C++ string
# helpers and the SDL2 and OpenGL3 backends in one static library, headers
# in include/imgui as Debian installs them.
build_imgui() {
  local src objects=() file
  src=$(source_dir imgui)
  mkdir -p "$work/build-imgui" "$prefix/include/imgui/backends"
  for file in imgui.cpp imgui_draw.cpp imgui_tables.cpp imgui_widgets.cpp imgui_demo.cpp \
              misc/cpp/imgui_stdlib.cpp backends/imgui_impl_sdl.cpp backends/imgui_impl_opengl3.cpp; do
    local object=$work/build-imgui/$(basename "${file%.cpp}").o
    "$cxx" -O2 -std=c++17 -I"$src" -I"$prefix/include/SDL2" -c "$src/$file" -o "$object" &
    objects+=("$object")
    [ "$(jobs -rp | wc -l)" -ge "$jobs" ] && wait -n
  done
  wait
  for file in "${objects[@]}"; do [ -f "$file" ] || return 1; done
  "$host-ar" rcs "$prefix/lib/libimgui.a" "${objects[@]}"
  cp "$src"/*.h "$src/misc/cpp/imgui_stdlib.h" "$prefix/include/imgui/"
  cp "$src"/backends/imgui_impl_sdl.h "$src"/backends/imgui_impl_opengl3*.h "$prefix/include/imgui/backends/"
}

# libsodium's Debian source has no configure script; autoreconf makes one
# (its autogen.sh would download files, so it is not used).
build_sodium() {
  local src
  src=$(source_dir sodium)
  (cd "$src" && autoreconf -fi)
  mkdir -p "$work/build-sodium"
  (cd "$work/build-sodium" &&
    "$src/configure" --host=$host CC="$cc" --prefix="$prefix" --disable-shared --enable-static \
      --disable-dependency-tracking --disable-ssp &&
    make -j "$jobs" &&
    make install)
}

# Only the decoder half of OpenH264: libdecoder and libcommon merged into
# libopenh264.a.
build_openh264() {
  local src
  src=$(source_dir openh264)
  local make_args=(OS=mingw_nt ARCH=x86_64 CC="$cc" CXX="$cxx" AR="$host-ar" PREFIX="$prefix")
  (cd "$src" &&
    make -j "$jobs" "${make_args[@]}" libdecoder.a libcommon.a &&
    printf 'create libopenh264.a\naddlib libdecoder.a\naddlib libcommon.a\nsave\nend\n' | "$host-ar" -M &&
    "$host-ranlib" libopenh264.a &&
    cp libopenh264.a "$prefix/lib/" &&
    mkdir -p "$prefix/include/wels" &&
    cp codec/api/wels/*.h "$prefix/include/wels/")
}

build_turbojpeg() {
  local src
  src=$(source_dir turbojpeg)
  cmake_configure -S "$src" -B "$work/build-turbojpeg" -DENABLE_SHARED=OFF -DENABLE_STATIC=ON \
    -DWITH_TURBOJPEG=ON -DWITH_JAVA=OFF -DREQUIRE_SIMD=ON
  cmake --build "$work/build-turbojpeg" -j "$jobs" --target turbojpeg-static
  cp "$work/build-turbojpeg/libturbojpeg.a" "$prefix/lib/"
  cp "$src/turbojpeg.h" "$prefix/include/"
}

# libavcodec with the three decoders the receiver uses, libavutil and
# libswscale (the decoder converts odd pixel formats with it). Threads are
# Windows threads, so no pthread DLL is needed.
build_ffmpeg() {
  local src
  src=$(source_dir ffmpeg)
  mkdir -p "$work/build-ffmpeg"
  (cd "$work/build-ffmpeg" &&
    "$src/configure" --prefix="$prefix" --arch=x86_64 --target-os=mingw32 --cross-prefix=$host- \
      --cc="$cc" --cxx="$cxx" --x86asmexe=nasm --pkg-config=false \
      --enable-static --disable-shared --disable-programs --disable-doc --disable-debug \
      --disable-autodetect --disable-everything --disable-network --enable-w32threads \
      --disable-avdevice --disable-avformat --disable-avfilter --disable-swresample --disable-postproc \
      --enable-swscale --enable-decoder=h264,hevc,mjpeg &&
    make -j "$jobs" &&
    make install)
}

# libssl and libcrypto for the browser phone's server (TLS, its certificate).
# OpenSSL's own Configure, outside the source tree; only the libraries and
# their headers (install_dev), no programs, no tests, no engines or modules
# to load at run time.
build_openssl() {
  local src
  src=$(source_dir openssl)
  mkdir -p "$work/build-openssl"
  (cd "$work/build-openssl" &&
    "$src/Configure" mingw64 --prefix="$prefix" --libdir=lib --openssldir="$prefix/ssl" \
      no-shared no-tests no-engine no-module no-dso \
      CC="$cc" CXX="$cxx" AR="$host-ar" RANLIB="$host-ranlib" RC="$host-windres" &&
    make -j "$jobs" build_libs &&
    make install_dev)
}

# libqrencode for the QR code of the browser phone's address; the library
# only (no qrencode program, which would need libpng).
build_qrencode() {
  local src
  src=$(source_dir qrencode)
  cmake_configure -S "$src" -B "$work/build-qrencode" -DBUILD_SHARED_LIBS=OFF -DWITH_TOOLS=OFF -DWITH_TESTS=OFF
  cmake --build "$work/build-qrencode" -j "$jobs"
  cp "$work/build-qrencode/libqrencode.a" "$prefix/lib/"
  cp "$src/qrencode.h" "$prefix/include/"
}

# stb_image is header-only; the native build links Debian's compiled libstb,
# so the same implementation is compiled here from Debian's header.
build_stb() {
  mkdir -p "$prefix/include/stb" "$work/build-stb"
  cp /usr/include/stb/stb_image.h "$prefix/include/stb/"
  printf '#define STB_IMAGE_IMPLEMENTATION\n#include "stb_image.h"\n' >"$work/build-stb/stb_image.c"
  "$cc" -O2 -I"$prefix/include/stb" -c "$work/build-stb/stb_image.c" -o "$work/build-stb/stb_image.o"
  "$host-ar" rcs "$prefix/lib/libstb.a" "$work/build-stb/stb_image.o"
}

# --- run -------------------------------------------------------------------

# Every library builds in the background with its log in $work; the
# libraries are independent but for Dear ImGui's SDL2 backend, which needs
# SDL2's installed headers. Up to $parallel build side by side (each with
# make -j $jobs), so one library's serial configure step overlaps another's
# compiling; FFmpeg and OpenSSL, the longest, start first.
build_order=(ffmpeg openssl sdl2 sodium openh264 turbojpeg imgui stb qrencode)
declare -A needs=([imgui]=sdl2)
[ "$(printf '%s\n' "${build_order[@]}" | sort)" = "$(printf '%s\n' "${libraries[@]}" | sort)" ] ||
  die "build_order must name every library once"
parallel=${QUILLONEX_DEPS_PARALLEL:-3}
declare -A lib_of_pid lib_started built=()
running=0

start_build() {
  local lib=$1
  say "building $lib (${source_of[$lib]})"
  # In the background so that errexit holds inside the build (an "if" would
  # switch it off).
  "build_$lib" >"$work/$lib.log" 2>&1 &
  lib_of_pid[$!]=$lib
  lib_started[$lib]=$SECONDS
  running=$((running + 1))
}

# Waits for one build to end; a failed one stops the others and the script.
finish_one_build() {
  local pid status=0 lib
  wait -n -p pid || status=$?
  lib=${lib_of_pid[$pid]}
  running=$((running - 1))
  if [ "$status" -ne 0 ]; then
    say "building $lib failed; the end of its log:"
    tail -n 40 "$work/$lib.log" >&2
    kill $(jobs -p) 2>/dev/null || true
    wait || true
    exit 1
  fi
  built[$lib]=1
  say "built $lib in $((SECONDS - ${lib_started[$lib]})) s"
}

waits_for_another() { [ -n "${needs[$1]:-}" ] && [ -z "${built[${needs[$1]}]:-}" ]; }

fetch_sources
for lib in "${build_order[@]}"; do
  while [ "$running" -ge "$parallel" ] || waits_for_another "$lib"; do
    finish_one_build
  done
  start_build "$lib"
done
while [ "$running" -gt 0 ]; do
  finish_one_build
done
for lib in "${libraries[@]}"; do echo "${source_of[$lib]}"; done >"$prefix/versions"
touch "$prefix/.complete"
say "all built in $((SECONDS - started)) s into $prefix"
echo "$prefix"
