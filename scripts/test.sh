#!/usr/bin/env bash
# Builds everything and runs the whole test suite:
#   1. native build (Linux) and its tests, window and integration tests included;
#   2. mingw-w64 build for Windows and its tests under Wine (label "wine");
#   3. clang build of the libFuzzer targets, each run for a short bounded time.
# Exits non-zero when any stage fails to build or any test fails.
set -uo pipefail
cd "$(dirname "$0")/.."

bash scripts/install-deps.sh || { echo "test.sh: installing dependencies failed" >&2; exit 1; }

jobs=${QUILLONEX_JOBS:-$(nproc)}
failed=()

stage() {
  local name=$1
  shift
  echo "==== $name"
  if ! "$@"; then
    failed+=("$name")
  fi
}

native() {
  cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null &&
    cmake --build build -j "$jobs" &&
    ctest --test-dir build --output-on-failure -j "$jobs"
}

windows() {
  # A fresh Wine prefix for every run of the suite.
  rm -rf build-windows/wineprefix build-windows/wineprefix.lock build-windows/wineprefix-x11 build-windows/wineprefix-x11.lock
  cmake -S . -B build-windows -G Ninja -DCMAKE_TOOLCHAIN_FILE=cmake/mingw-w64.cmake \
        -DQUILLONEX_BUILD_BENCH=OFF >/dev/null &&
    cmake --build build-windows -j "$jobs" &&
    ctest --test-dir build-windows --output-on-failure -j 2
  local status=$?
  for prefix in build-windows/wineprefix build-windows/wineprefix-x11; do
    WINEPREFIX="$PWD/$prefix" wineserver -k 2>/dev/null || true
  done
  return $status
}

fuzz() {
  if ! command -v clang++ >/dev/null; then
    echo "clang++ is missing; install-deps.sh should have installed it" >&2
    return 1
  fi
  cmake -S . -B build-fuzz -G Ninja -DQUILLONEX_FUZZ=ON -DCMAKE_BUILD_TYPE=Debug \
        -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ >/dev/null &&
    cmake --build build-fuzz -j "$jobs" --target fuzz_targets &&
    ctest --test-dir build-fuzz --output-on-failure -j "$jobs"
}

stage "native build and tests" native
stage "windows build and tests under wine" windows
stage "fuzz targets" fuzz

if [ ${#failed[@]} -gt 0 ]; then
  echo "test.sh: FAILED: ${failed[*]}" >&2
  exit 1
fi
echo "test.sh: all stages passed"
