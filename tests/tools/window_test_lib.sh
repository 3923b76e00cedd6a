# What every window test needs, sourced right after `set -euo pipefail` with
# the script's own arguments in place:
#   - the script runs again on a virtual display of its own (xvfb-run -a);
#   - $work, a temporary folder removed at exit, where desktop.log is written;
#   - a window manager, so maximize and minimize behave as on a desktop;
#   - fail <message>: prints it with the window's log, runs the script's
#     dump_on_failure when it defines one, and exits 1;
#   - wait_for <seconds> <command...>: polls until the command succeeds;
#   - start_window [VAR=value...]: starts $desktop with those variables and
#     sets $pid and $window; origin and move <x> <y> work relative to it.
# At exit the window, the window manager and $sim_pid (when set) are ended.
if [ -z "${QUILLONEX_WINDOW_TEST_INNER:-}" ]; then
  export QUILLONEX_WINDOW_TEST_INNER=1
  exec xvfb-run -a -s "-screen 0 1600x900x24" bash "$0" "$@"
fi

work=$(mktemp -d)
cleanup() {
  for p in ${pid:-} ${sim_pid:-} ${wm_pid:-}; do kill "$p" 2>/dev/null || true; done
  rm -rf "$work"
}
trap cleanup EXIT
fail() {
  echo "$(basename "$0" .sh): $*" >&2
  if declare -F dump_on_failure >/dev/null; then dump_on_failure; fi
  [ -f "$work/desktop.log" ] && sed 's/^/  desktop: /' "$work/desktop.log" >&2
  exit 1
}
wait_for() {
  local deadline=$((SECONDS + $1)); shift
  until "$@"; do
    [ $SECONDS -lt $deadline ] || return 1
    sleep 0.2
  done
}

openbox >/dev/null 2>&1 &
wm_pid=$!

start_window() {
  env "$@" "$desktop" 2>"$work/desktop.log" &
  pid=$!
  window=$(timeout 20 xdotool search --sync --name '^Harbinova$' | head -n 1) || fail "no window titled Harbinova"
  sleep 1
  kill -0 "$pid" || fail "the program ended at once (is another instance of this user running?)"
}
origin() { eval "$(xdotool getwindowgeometry --shell "$window")"; }
move() { origin; xdotool mousemove $((X + $1)) $((Y + $2)); sleep 0.3; }
# Types <address> and <port> into the open Connect dialog's Wi-Fi form and
# presses Start (with the script's own click).
start_wifi_from_dialog() {
  click 257 176
  xdotool key ctrl+a
  xdotool type --delay 30 "$1"
  click 298 218
  xdotool key ctrl+a
  xdotool type --delay 30 "$2"
  click 112 311
}
