#!/usr/bin/env bash
# Builds everything and runs the whole test suite, through the CMake presets.
# Each tree is compiled once; the stages, in order:
#   install             scripts/install-deps.sh (returns at once when complete)
#   native              the developer build (build/: the user's -O3 with
#                       debugging information, warnings as errors) and its tests, window
#                       and integration tests included; the benchmarks build
#                       in the same tree
#   user build          a plain Release build of the Linux programs
#                       (build-release/) with a user's flags: no warnings as
#                       errors, so a user's compiler never fails the build
#                       (its objects come from the native build's, see below)
#   windows libraries   scripts/windows-deps.sh (cached; a fresh machine
#                       builds the libraries side by side)
#   windows             the mingw-w64 build (build-windows/: optimised, as
#                       shipped, warnings as errors; the release programs are
#                       stripped copies of its programs) and its tests under
#                       Wine (label "wine"); QUILLONEX_WINDOWS_RECEIVER=0
#                       leaves the receiver out; then the 32-bit virtual
#                       camera (build-windows32/) and its tests
#   packages            scripts/package.sh, then each package installed and
#                       removed as a user would (the .deb with dpkg, the
#                       setup program silently under Wine)
#   fuzz                clang build of the libFuzzer targets, each run for a
#                       short bounded time
#   sanitizers          the concurrent code (session, framing, cli, audio, run
#                       time) under ASan/UBSan and under ThreadSanitizer; a
#                       sanitizer report from a test or a program it starts
#                       fails the test. QUILLONEX_SANITIZERS=0 skips it.
# A table of the stages and their seconds ends every run, so each CI log shows
# where the time went. Exits non-zero when any stage fails.
set -uo pipefail
cd "$(dirname "$0")/.."

jobs=${QUILLONEX_JOBS:-$(nproc)}
# The user build compiles the developer build's sources with the same
# optimisation; the two differ only by -g and -Werror, which change neither
# the code nor whether a file compiles (what compiles with -Werror compiles
# without). So ccache leaves both out of its key, and the user build takes
# the developer build's objects (carrying debugging information) instead of
# compiling everything a second time. Paths are hashed relative to the
# checkout, so other checkouts share the cache too.
export CCACHE_BASEDIR=$PWD CCACHE_NOHASHDIR=1 CCACHE_IGNOREOPTIONS="-g1 -Werror"

stage_names=()
stage_seconds=()
stage_cpu=()
stage_results=()

# CPU seconds (user + system) of the programs this script has waited for:
# unlike the wall time, it hardly depends on what else the machine runs.
# `times` must run in this shell (a command substitution would ask a subshell,
# which has waited for nothing), so it writes to a file.
times_file=$(mktemp)
trap 'rm -f "$times_file"' EXIT
cpu=0
read_children_cpu() {
  times >"$times_file"
  cpu=$(awk 'NR == 2 { split($1, u, "m"); split($2, s, "m")
                       printf "%d", u[1] * 60 + u[2] + s[1] * 60 + s[2] }' "$times_file")
}

stage() {
  local name=$1 started=$SECONDS cpu_before result=passed
  read_children_cpu
  cpu_before=$cpu
  shift
  echo "==== $name"
  "$@" || result=FAILED
  stage_names+=("$name")
  stage_seconds+=($((SECONDS - started)))
  read_children_cpu
  stage_cpu+=($((cpu - cpu_before)))
  stage_results+=("$result")
  echo "==== $name: $result after $((SECONDS - started)) s"
  [ "$result" = passed ]
}

print_stage_table() {
  local i
  echo
  printf '%-20s %8s %8s  %s\n' stage seconds "cpu s" result
  for i in "${!stage_names[@]}"; do
    printf '%-20s %8d %8d  %s\n' "${stage_names[$i]}" "${stage_seconds[$i]}" "${stage_cpu[$i]}" "${stage_results[$i]}"
  done
  read_children_cpu
  printf '%-20s %8d %8d\n' total "$SECONDS" "$cpu"
}

failed_stages() {
  local i names=()
  for i in "${!stage_names[@]}"; do
    [ "${stage_results[$i]}" = passed ] || names+=("${stage_names[$i]}")
  done
  echo "${names[*]}"
}

install_deps() { bash scripts/install-deps.sh; }

native() {
  cmake --preset dev >/dev/null &&
    cmake --build --preset dev -j "$jobs" &&
    ctest --preset dev -j "$jobs"
}

user_build() {
  cmake --preset release >/dev/null &&
    cmake --build --preset release -j "$jobs"
}

windows_receiver() { [ "${QUILLONEX_WINDOWS_RECEIVER:-1}" != 0 ]; }

# Sets windows_deps to the libraries' prefix (built once, cached after).
windows_deps=
windows_libraries() { windows_deps=$(bash scripts/windows-deps.sh); }

windows() {
  # The receiver's Wine tests talk to the native phone simulator and judge
  # pictures with a native tool, both from the dev tree. Without the receiver
  # only what needs no libraries is built (the virtual camera, the portable
  # modules and the Win32 platform layer).
  local native_tools=(-DQUILLONEX_NATIVE_PHONE_SIM= -DQUILLONEX_NATIVE_PICTURE_MATCH=)
  local receiver=(-DQUILLONEX_WINDOWS_DEPS= "${native_tools[@]}")
  if windows_receiver; then
    [ -n "$windows_deps" ] || { echo "the Windows libraries are missing" >&2; return 1; }
    cmake --build --preset dev -j "$jobs" --target quillonex_phone_sim sim_picture_match || return 1
    native_tools=(-DQUILLONEX_NATIVE_PHONE_SIM="$PWD/build/tools/phone_sim/quillonex_phone_sim"
                  -DQUILLONEX_NATIVE_PICTURE_MATCH="$PWD/build/tests/tools/sim_picture_match")
    receiver=(-DQUILLONEX_WINDOWS_DEPS="$windows_deps" "${native_tools[@]}")
  fi
  # Fresh Wine prefixes for every run: the tests copy theirs from one
  # template, booted once by the first test that needs it
  # (scripts/wine-prefix.sh).
  wine_prefixes() { find build-windows build-windows32 -maxdepth 6 -name 'wineprefix*' -prune 2>/dev/null; }
  export QUILLONEX_WINE_TEMPLATE=$PWD/build-windows/wineprefix-template
  local prefix
  for prefix in $(wine_prefixes); do
    (source scripts/wine-prefix.sh && wine_prefix_remove "$PWD/$prefix") || return 1
  done
  cmake --preset windows "${receiver[@]}" >/dev/null &&
    cmake --build --preset windows -j "$jobs" &&
    ctest --preset windows -j 2
  local status=$?
  # The 32-bit virtual camera (for 32-bit programs) from the same sources,
  # registered in its Wine tests beside the 64-bit one of the tree above.
  # Where the kernel runs no 32-bit programs, 32-bit Wine cannot start: there
  # the DLL alone is built and its import table checked, since every other
  # test of that tree could only report itself skipped.
  local started=$SECONDS windows32_targets=(--target quillonex_vcam) windows32_tests=(-R '^vcam_import_table_test$')
  local reason
  if reason=$(bash scripts/wine32-ready.sh); then
    windows32_targets=() windows32_tests=()
  else
    echo "---- windows32: the camera DLL and its import table only: $reason"
  fi
  cmake --preset windows32 -DQUILLONEX_WINDOWS64_TREE="$PWD/build-windows" "${native_tools[@]}" >/dev/null &&
    cmake --build --preset windows32 -j "$jobs" "${windows32_targets[@]}" &&
    ctest --preset windows32 -j 2 "${windows32_tests[@]}" || status=1
  echo "---- windows32: $((SECONDS - started)) s"
  # Every test's prefix is a copy of the template (about 0.6 GB with the
  # 32-bit side): left behind, one run's copies fill tens of gigabytes. Each
  # goes once its wineserver has ended (scripts/wine-prefix.sh says why).
  for prefix in $(wine_prefixes); do
    (source scripts/wine-prefix.sh && wine_prefix_remove "$PWD/$prefix") || status=1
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
# session (and its run time), the framed link, the browser phone's server
# and WebSocket, the headless tool against the phone simulator, and audio
# playback.
sanitized_tests='^(session_test|session_reconnect_test|loop_sources_test|phone_return_watch_test|session_sim_test|runtime_test|framing_test|direct_test|frame_buffer_test|cli_test|audio_output_test|websocket_test|browser_server_test|browser_cli_test)$'

# Only those programs and the ones they start are built in the two trees.
sanitized_targets=(session_test session_reconnect_test loop_sources_test phone_return_watch_test session_sim_test runtime_test framing_test direct_test frame_buffer_test cli_test
                   audio_output_test websocket_test browser_server_test browser_cli_test quillonex_cli quillonex_phone_sim)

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

if ! stage install install_deps; then
  echo "test.sh: installing dependencies failed" >&2
  print_stage_table
  exit 1
fi
stage native native
stage "user build" user_build
if windows_receiver; then
  stage "windows libraries" windows_libraries
fi
stage windows windows
stage packages package_stage
stage fuzz fuzz
if [ "${QUILLONEX_SANITIZERS:-1}" != 0 ]; then
  stage sanitizers sanitizers
fi

print_stage_table
failed=$(failed_stages)
if [ -n "$failed" ]; then
  echo "test.sh: FAILED: $failed" >&2
  exit 1
fi
echo "test.sh: all stages passed"
