#!/usr/bin/env bash
# Builds everything and runs the whole test suite, through the CMake presets:
#   1. a plain Release build of the programs, Linux and Windows, as a user
#      builds them (no warnings as errors: a user's compiler must not fail
#      the build);
#   2. native developer build (Linux, warnings as errors) and its tests,
#      window and integration tests included;
#   3. mingw-w64 build for Windows (receiver, tools and virtual camera, on
#      the static libraries of scripts/windows-deps.sh) and its tests under
#      Wine (label "wine"); QUILLONEX_WINDOWS_RECEIVER=0 leaves the receiver out;
#   4. clang build of the libFuzzer targets, each run for a short bounded time;
#   5. the concurrent code (session, framing, cli, audio, run time) under
#      ASan/UBSan and under ThreadSanitizer, each test bounded in time; a
#      sanitizer report from a test or a program it starts fails the test.
#      QUILLONEX_SANITIZERS=0 skips this stage (e.g. for a quicker local run).
# Exits non-zero when any stage fails to build or any test fails.
set -uo pipefail
cd "$(dirname "$0")/.."

bash scripts/install-deps.sh || { echo "test.sh: installing dependencies failed" >&2; exit 1; }

jobs=${QUILLONEX_JOBS:-$(nproc)}
failed=()

stage() {
  local name=$1 started=$SECONDS
  shift
  echo "==== $name"
  if ! "$@"; then
    failed+=("$name")
    echo "==== $name: FAILED after $((SECONDS - started)) s"
  else
    echo "==== $name: passed in $((SECONDS - started)) s"
  fi
}

release() {
  cmake --preset release >/dev/null &&
    cmake --build --preset release -j "$jobs" || return 1
  # The Windows programs as a user builds them to copy to a PC.
  if [ "${QUILLONEX_WINDOWS_RECEIVER:-1}" != 0 ]; then
    local deps
    deps=$(bash scripts/windows-deps.sh) || return 1
    cmake --preset windows-release -DQUILLONEX_WINDOWS_DEPS="$deps" >/dev/null &&
      cmake --build --preset windows-release -j "$jobs"
  fi
}

native() {
  cmake --preset dev >/dev/null &&
    cmake --build --preset dev -j "$jobs" &&
    ctest --preset dev -j "$jobs"
}

windows() {
  # The Windows receiver and tools link the static libraries of
  # scripts/windows-deps.sh (long to build the first time, cached after).
  # Their Wine tests talk to the native phone simulator and judge pictures
  # with a native tool, both from the dev tree. QUILLONEX_WINDOWS_RECEIVER=0
  # builds only what needs no such libraries (the virtual camera, the
  # portable modules and the Win32 platform layer).
  local receiver=(-DQUILLONEX_WINDOWS_DEPS= -DQUILLONEX_NATIVE_PHONE_SIM= -DQUILLONEX_NATIVE_PICTURE_MATCH=)
  if [ "${QUILLONEX_WINDOWS_RECEIVER:-1}" != 0 ]; then
    local deps
    deps=$(bash scripts/windows-deps.sh) || return 1
    cmake --preset dev >/dev/null &&
      cmake --build --preset dev -j "$jobs" --target quillonex_phone_sim sim_picture_match || return 1
    receiver=(-DQUILLONEX_WINDOWS_DEPS="$deps"
              -DQUILLONEX_NATIVE_PHONE_SIM="$PWD/build/tools/phone_sim/quillonex_phone_sim"
              -DQUILLONEX_NATIVE_PICTURE_MATCH="$PWD/build/tests/tools/sim_picture_match")
  fi
  # Fresh Wine prefixes (one per test folder, some per test) for every run.
  wine_prefixes() { find build-windows -maxdepth 6 -name 'wineprefix*' -prune 2>/dev/null; }
  wine_prefixes | xargs -r rm -rf
  cmake --preset windows "${receiver[@]}" >/dev/null &&
    cmake --build --preset windows -j "$jobs" &&
    ctest --preset windows -j 2
  local status=$?
  for prefix in $(wine_prefixes); do
    [ -d "$prefix/drive_c" ] && WINEPREFIX="$PWD/$prefix" wineserver -k 2>/dev/null
  done
  return $status
}

# The packages (scripts/package.sh), each installed and removed again as a
# user would: the .deb with dpkg (as root; skipped otherwise), the Windows
# setup program silently under Wine in a fresh prefix.
package_stage() {
  bash scripts/package.sh || return 1
  local version status=0
  version=$(build-release/tools/cli/quillonex_cli --version | awk '{print $2}')
  bash tests/package/deb_test.sh "dist/quillonex_${version}_amd64.deb" || status=1
  if [ "${QUILLONEX_WINDOWS_RECEIVER:-1}" != 0 ]; then
    cmake --build --preset windows -j "$jobs" --target package_probe &&
      bash tests/package/setup_wine_test.sh "dist/Harbinova-$version-setup-x64.exe" scripts/package/harbinova.nsi \
        build-package/windows/files.nsh build-windows/tests/package/package_probe.exe \
        build-release/tools/phone_sim/quillonex_phone_sim "$PWD/build-package/wineprefix-setup" || status=1
  fi
  return $status
}

fuzz() {
  if ! command -v clang++ >/dev/null; then
    echo "clang++ is missing; install-deps.sh should have installed it" >&2
    return 1
  fi
  cmake --preset fuzz >/dev/null &&
    cmake --build --preset fuzz -j "$jobs" &&
    ctest --preset fuzz -j "$jobs"
}

# The tests of code that runs on several threads or tasks at once: the
# session (and its run time), the framed link, the headless tool against the
# phone simulator, and audio playback.
sanitized_tests='^(session_test|session_sim_test|runtime_test|framing_test|direct_test|frame_buffer_test|cli_test|audio_output_test)$'

# Only those programs and the ones they start are built in the two trees, so
# the stage stays a few minutes long.
sanitized_targets=(session_test session_sim_test runtime_test framing_test direct_test frame_buffer_test cli_test
                   audio_output_test quillonex_cli quillonex_phone_sim)

# One sanitizer preset: configure, build the programs above, run their tests.
sanitized_run() {
  local preset=$1
  echo "---- $preset"
  cmake --preset "$preset" >/dev/null &&
    cmake --build --preset "$preset" -j "$jobs" --target "${sanitized_targets[@]}" &&
    ctest --preset "$preset" -j 2 -R "$sanitized_tests"
}

# ASan/UBSan (leaks included) and ThreadSanitizer; both run even when the
# first fails, so one run shows every finding.
sanitizers() {
  local status=0
  sanitized_run sanitize || status=1
  sanitized_run tsan || status=1
  return $status
}

stage "release build" release
stage "native build and tests" native
stage "windows build and tests under wine" windows
stage "packages" package_stage
stage "fuzz targets" fuzz
if [ "${QUILLONEX_SANITIZERS:-1}" != 0 ]; then
  stage "sanitizers over the concurrent code" sanitizers
fi

if [ ${#failed[@]} -gt 0 ]; then
  echo "test.sh: FAILED: ${failed[*]}" >&2
  exit 1
fi
echo "test.sh: all stages passed"
