#!/usr/bin/env bash
# Runs one Windows program under Wine, headless, in a throw-away prefix.
# CTest uses it as the emulator of the mingw build. The prefix is made on
# first use (once, under a lock; scripts/wine-prefix.sh) at
# $QUILLONEX_WINEPREFIX, by default in the build folder next to the program;
# scripts/test.sh removes it before a run.
# QUILLONEX_WINE_XVFB=1 runs the program on a virtual X display instead, for
# the few tests that need real windows (give those a prefix of their own).
# A 32-bit program on a machine where 32-bit Wine cannot run is not started:
# the reason is printed and the exit status is 77, which CTest reports as a
# skipped test.
set -euo pipefail
program=$1
shift

if ! reason=$(bash "$(dirname "$0")/wine32-ready.sh" --for "$program"); then
  echo "wine-run: $(basename "$program") is a 32-bit program and is not run: $reason" >&2
  exit 77
fi
prefix=${QUILLONEX_WINEPREFIX:-$(cd "$(dirname "$program")" && pwd)/wineprefix}
export WINEPREFIX=$prefix
# A HOME beside the prefix, removed with it: Wine links the Windows user's
# folders there and writes its menus and caches under it, never into the
# user's own.
export HOME=$prefix.home
unset XDG_CACHE_HOME XDG_CONFIG_HOME XDG_DATA_HOME XDG_STATE_HOME
mkdir -p "$HOME"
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
