#!/usr/bin/env bash
# Runs one Windows program under Wine, headless, in a throw-away prefix.
# CTest uses it as the emulator of the mingw build. The prefix is created on
# first use (once, under a lock) at $QUILLONEX_WINEPREFIX, by default in the
# build folder next to the program; scripts/test.sh removes it before a run.
set -euo pipefail
program=$1
shift
prefix=${QUILLONEX_WINEPREFIX:-$(cd "$(dirname "$program")" && pwd)/wineprefix}
export WINEPREFIX=$prefix
export WINEDEBUG=-all
export WINEDLLOVERRIDES="mscoree,mshtml="
unset DISPLAY WAYLAND_DISPLAY
mkdir -p "$(dirname "$prefix")"
(
  flock 9
  if [ ! -f "$prefix/.quillonex-ready" ]; then
    timeout 120 wineboot -i >/dev/null 2>&1
    timeout 60 wineserver -w || true
    touch "$prefix/.quillonex-ready"
  fi
) 9>"$prefix.lock"
exec timeout "${QUILLONEX_WINE_TIMEOUT:-120}" wine "$program" "$@"
