#!/usr/bin/env bash
# The camera DLLs registered as a user registers them (regsvr32: the 64-bit
# one by System32's, the 32-bit one by SysWOW64's) in one Wine prefix: a
# program of each bitness lists exactly one camera "Harbinova"; after
# unregistering, neither lists it. With a 32-bit pair on a machine that
# cannot run 32-bit Windows programs, the test is skipped (exit 77).
# Usage: registration_wine_test.sh wineprefix dll64 lister64 [dll32 lister32]
set -euo pipefail
prefix=$1 dll64=$2 lister64=$3 dll32=${4:-} lister32=${5:-}
scripts=$(cd "$(dirname "$0")/../../../scripts" && pwd)
if [ -n "$dll32" ] && ! reason=$(bash "$scripts/wine32-ready.sh"); then
  echo "registration_wine_test: skipped, the 32-bit camera cannot be tried here: $reason"
  exit 77
fi
source "$(dirname "$0")/../../windows/wine_session.sh"
unset DISPLAY
wine_start "$prefix" || fail "Wine could not make its prefix"

regsvr32_64='C:\windows\system32\regsvr32.exe'
regsvr32_32='C:\windows\syswow64\regsvr32.exe'
pairs=("$regsvr32_64|$dll64|$lister64")
[ -z "$dll32" ] || pairs+=("$regsvr32_32|$dll32|$lister32")

# How many cameras named "Harbinova" the lister of one bitness sees.
harbinova_count() {
  WINE_PROGRAM_TIMEOUT=60 wine_program "$1" 2>"$work/lister.err" | tr -d '\r' >"$work/cameras.txt" ||
    fail "$(basename "$1") could not read the video input category"
  grep -cx Harbinova "$work/cameras.txt" || true
}

for pair in "${pairs[@]}"; do
  IFS='|' read -r regsvr32 dll lister <<<"$pair"
  wine_program "$regsvr32" /s "Z:$dll" || fail "$regsvr32 could not register $(basename "$dll")"
done
for pair in "${pairs[@]}"; do
  IFS='|' read -r regsvr32 dll lister <<<"$pair"
  count=$(harbinova_count "$lister")
  [ "$count" = 1 ] || fail "$(basename "$lister") lists $count cameras named Harbinova with $(basename "$dll") registered: $(tr '\n' ',' <"$work/cameras.txt")"
done
for pair in "${pairs[@]}"; do
  IFS='|' read -r regsvr32 dll lister <<<"$pair"
  wine_program "$regsvr32" /s /u "Z:$dll" || fail "$regsvr32 could not unregister $(basename "$dll")"
done
for pair in "${pairs[@]}"; do
  IFS='|' read -r regsvr32 dll lister <<<"$pair"
  count=$(harbinova_count "$lister")
  [ "$count" = 0 ] || fail "$(basename "$lister") still lists Harbinova after $(basename "$dll") was unregistered"
done
echo "registration_wine_test: passed (${#pairs[@]} DLLs registered, listed once each, unregistered)"
