#!/usr/bin/env bash
# Runs one Windows program under Wine, headless, in a throw-away prefix.
# CTest uses it as the emulator of the mingw build. The prefix is made on
# first use (once, under a lock; scripts/wine-prefix.sh) at
# $QUILLONEX_WINEPREFIX, by default in the build folder next to the program;
# scripts/test.sh removes it before a run.
# QUILLONEX_WINE_XVFB=1 runs the program on a virtual X display instead, for
# the few tests that need real windows (give those a prefix of their own).
set -euo pipefail
program=$1
shift
prefix=${QUILLONEX_WINEPREFIX:-$(cd "$(dirname "$program")" && pwd)/wineprefix}
export WINEPREFIX=$prefix
export WINEDEBUG=-all
export WINEDLLOVERRIDES="mscoree,mshtml="
unset DISPLAY WAYLAND_DISPLAY
source "$(dirname "$0")/wine-prefix.sh"
mkdir -p "$(dirname "$prefix")"
(
  flock 9
  if [ ! -f "$prefix.ready" ]; then
    wine_prefix_make "$prefix"
    touch "$prefix.ready"
  fi
) 9>"$prefix.lock"
if [ "${QUILLONEX_WINE_XVFB:-}" = 1 ]; then
  exec timeout "${QUILLONEX_WINE_TIMEOUT:-120}" xvfb-run -a wine "$program" "$@"
fi
exec timeout "${QUILLONEX_WINE_TIMEOUT:-120}" wine "$program" "$@"
