# Sourced by the Wine tests of this folder (and bench/wine_cli_cpu.sh), after
# `set -euo pipefail`, with `sim` set when they use the phone simulator.
#   wine_start <prefix>    a throw-away Wine prefix and HOME for one test; the
#                          HOME's ALSA default is the null device, so WASAPI
#                          has an output device on a machine without sound
#                          hardware and nothing plays aloud. Both are removed
#                          at exit, whether the test passed or not
#   wine_program <exe...>  runs a Windows program in it (on $DISPLAY when set)
#   wine_stop              ends the prefix's wineserver
#   $work                  a temporary folder, removed at exit
#   fail <message>         prints it with the tails of the logs in $work
#                          (*.log, *.out, *.err) and exits 1
#   wait_for <s> <cmd...>  polls until the command succeeds
#   start_sim <options...> the native simulator on a free loopback port:
#                          sets $sim_pid and $port
#   probe_reads <pattern>  runs the section probe ($probe) and greps its
#                          answer, kept in $work/probe.txt
# At exit $pid, $cli_pid and $sim_pid (when set) are ended, and Wine too.
source "$(dirname "${BASH_SOURCE[0]}")/../../scripts/wine-prefix.sh"
wine_prefixes_made=()
wine_start() {
  export WINEPREFIX=$1 WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml="
  export HOME=$WINEPREFIX.home
  wine_prefixes_made+=("$WINEPREFIX")
  unset WAYLAND_DISPLAY
  rm -rf "$HOME"
  mkdir -p "$HOME"
  printf 'pcm.!default { type null }\n' >"$HOME/.asoundrc"
  wine_prefix_make "$WINEPREFIX"
}
wine_program() { timeout "${WINE_PROGRAM_TIMEOUT:-170}" wine "$@"; }
wine_stop() { [ -z "${WINEPREFIX:-}" ] || wineserver -k 2>/dev/null || true; }

work=$(mktemp -d)
wine_cleanup() {
  local prefix
  for p in ${pid:-} ${cli_pid:-} ${sim_pid:-}; do kill "$p" 2>/dev/null || true; done
  for prefix in ${wine_prefixes_made[@]+"${wine_prefixes_made[@]}"}; do
    wine_prefix_remove "$prefix" && rm -rf "$prefix.home"
  done
  rm -rf "$work"
}
trap wine_cleanup EXIT
fail() {
  echo "$(basename "$0" .sh): $*" >&2
  local log
  for log in "$work"/*.log "$work"/*.out "$work"/*.err; do
    [ -f "$log" ] && sed "s/^/  $(basename "$log"): /" "$log" | tail -n 20 >&2
  done
  exit 1
}
wait_for() {
  local deadline=$((SECONDS + $1)); shift
  until "$@"; do
    [ $SECONDS -lt $deadline ] || return 1
    sleep 0.5
  done
}
start_sim() {
  "$sim" --port 0 --bind 127.0.0.1 "$@" >"$work/sim.log" 2>&1 &
  sim_pid=$!
  wait_for 20 grep -q "listening on port" "$work/sim.log" || fail "the simulator did not start"
  port=$(grep -o "listening on port [0-9]*" "$work/sim.log" | awk '{print $4}')
}
# Windows programs end their lines with CR LF.
probe_reads() {
  WINE_PROGRAM_TIMEOUT=60 wine_program "$probe" 2>/dev/null | tr -d '\r' >"$work/probe.txt" || true
  grep -q "$1" "$work/probe.txt"
}
