# What every window test needs, sourced right after `set -euo pipefail` with
# the script's own arguments in place:
#   - the script runs again on a virtual display of its own (xvfb-run -a);
#   - $work, a temporary folder removed at exit, where desktop.log is written,
#     and $HOME inside it;
#   - a window manager, so maximize and minimize behave as on a desktop;
#   - fail <message>: prints it with the window's log, runs the script's
#     dump_on_failure when it defines one, and exits 1;
#   - wait_for <seconds> <command...>: polls until the command succeeds;
#   - start_window [VAR=value...]: starts $desktop with those variables and
#     sets $pid and $window; origin and move <x> <y> work relative to it;
#   - click, shot, pixel, expect_pixel, near, probe_reads and preview_moves
#     (below), the pointer and picture helpers every window test uses.
# At exit the window, the window manager and $sim_pid (when set) are ended,
# and the debug bridge's server the window's USB list started (own_adb_server.sh).
# The receiver, the probe and the simulator run under a test instance of
# their own (QUILLONEX_TEST_INSTANCE: their own single-instance claim,
# section and event), so window tests of another checkout, or a receiver the
# user runs, never meet this one.
export QUILLONEX_TEST_INSTANCE=${QUILLONEX_TEST_INSTANCE:-window$$}
if [ -z "${QUILLONEX_WINDOW_TEST_INNER:-}" ]; then
  export QUILLONEX_WINDOW_TEST_INNER=1
  exec xvfb-run -a -s "-screen 0 1600x900x24" bash "$0" "$@"
fi

work=$(mktemp -d)
# A HOME of its own, removed with $work: the window manager, the audio
# client and the receiver's snapshots write there, never into the user's.
export HOME=$work/home
unset XDG_CACHE_HOME XDG_CONFIG_HOME XDG_DATA_HOME XDG_STATE_HOME
mkdir -p "$HOME"
source "$(dirname "${BASH_SOURCE[0]}")/own_adb_server.sh"
cleanup() {
  for p in ${pid:-} ${sim_pid:-} ${wm_pid:-}; do kill "$p" 2>/dev/null || true; done
  stop_own_adb_server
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
  click 112 340
}

# click <x> <y>: a press at window coordinates, then $click_settle seconds
# (default 0.5) for the window to draw what it did.
click() { move "$1" "$2"; xdotool click 1; sleep "${click_settle:-0.5}"; }
# shot [name]: the window's picture as $work/window.png; given a name, also as
# $work/<name>.png (and into $QUILLONEX_TEST_SHOTS when set). With $shot_park
# set ("x y"), the pointer is parked there first, away from hover effects.
shot() {
  if [ -n "${shot_park:-}" ]; then move $shot_park; fi
  import -window "$window" "$work/window.png"
  if [ $# -gt 0 ]; then
    cp "$work/window.png" "$work/$1.png"
    [ -z "${QUILLONEX_TEST_SHOTS:-}" ] || cp "$work/window.png" "$QUILLONEX_TEST_SHOTS/$1.png"
  fi
}
# pixel [name] <x> <y>: RRGGBB of a pixel of the last shot (or of shot <name>).
pixel() {
  local file=window
  if [ $# -eq 3 ]; then file=$1; shift; fi
  convert "$work/$file.png" -crop "1x1+$1+$2" -format '%[hex:p{0,0}]' info: | cut -c1-6
}
expect_pixel() {  # x y RRGGBB what
  local got; got=$(pixel "$1" "$2")
  [ "$got" = "$3" ] || fail "$4: pixel ($1,$2) is #$got, expected #$3"
}
# near <RRGGBB> <RRGGBB>: true when the two colours are within 12 of each other in every channel.
near() {
  local a=$1 b=$2
  for i in 0 2 4; do
    local d=$(( 16#${a:$i:2} - 16#${b:$i:2} ))
    [ ${d#-} -le 12 ] || return 1
  done
}
# probe_reads <pattern>: true when the shared section's probe ($probe) says
# so; with $probe_ppm set, the probe also writes the picture there. After a
# session no picture reads "none" while the section is still held, or
# "absent" once its last holder has closed it.
probe_reads() {
  "$probe" ${probe_ppm:+"$probe_ppm"} > "$work/probe.txt" 2>/dev/null || true
  grep -q "$1" "$work/probe.txt"
}
# preview_moves: the central area of two screenshots a moment apart
# differs, so the preview on screen follows the stream (frames that repeat
# the last one shown are not presented, new pictures must be).
preview_moves() {
  shot
  convert "$work/window.png" -crop 820x660+10+70 "$work/before.png"
  sleep 1
  shot
  convert "$work/window.png" -crop 820x660+10+70 "$work/after.png"
  local changed
  changed=$(compare -metric AE "$work/before.png" "$work/after.png" null: 2>&1 || true)
  [ "${changed%% *}" -gt 0 ] 2>/dev/null
}
