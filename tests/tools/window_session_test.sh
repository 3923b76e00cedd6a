#!/usr/bin/env bash
# The window driven as a user drives it, on a virtual display with a window
# manager: the theme's colours at 1280 x 740, Connect opens the dialog,
# typing 127.0.0.1 and the port of a phone simulator and pressing Start
# connects, pictures reach the shared frame section, the Performance Tip
# opens once, Stop clears the section and brings back Test Camera, a
# double-click on the title maximizes and restores, and the close button
# ends the program with status 0.
# Usage: window_session_test.sh quillonex_desktop quillonex_phone_sim shared_frame_probe
set -euo pipefail
desktop=$1 sim=$2 probe=$3
source "$(dirname "$0")/window_test_lib.sh"

"$sim" --port 0 --size 640x360 --fps 30 >"$work/sim.log" 2>&1 &
sim_pid=$!
wait_for 20 grep -q "listening on port" "$work/sim.log" || fail "the simulator did not start: $(cat "$work/sim.log")"
port=$(grep -o "listening on port [0-9]*" "$work/sim.log" | awk '{print $4}')

start_window

geometry() { xdotool getwindowgeometry "$window" | awk '/Geometry/ {print $2}'; }
# A double-click, beside the library's pointer actions.
double_click() { move "$1" "$2"; xdotool click --repeat 2 --delay 80 1; sleep 1; }

[ "$(geometry)" = "1280x740" ] || fail "window is $(geometry), expected 1280x740"

# ---- the theme at 1280 x 740 ----
move 640 600
shot
expect_pixel 600 20 0E0E11 "top bar fill"
expect_pixel 600 53 2B2B33 "top bar bottom line"
expect_pixel 845 400 2B2B33 "settings panel left edge (panel 435 px wide)"
expect_pixel 1000 700 121216 "settings panel fill"
expect_pixel 400 150 0A0A0D "central area fill above the idle picture"
idle=$(pixel 400 600)
near "$idle" 381014 || fail "no idle picture in the central area (#$idle at 400,600)"
expect_pixel 0 400 2B2B33 "window border"

# ---- Connect opens the dialog and turns red ----
click 203 27
move 640 600
shot
expect_pixel 160 38 DC2626 "Connect while the dialog is open"
expect_pixel 40 349 DC2626 "the dialog's Start button"

# ---- typing the simulator's address and port, then Start ----
start_wifi_from_dialog 127.0.0.1 "$port"
wait_for 30 probe_reads "^picture 640 360" || fail "no picture in the shared section: $(cat "$work/probe.txt")"
grep -q "session connected" "$work/desktop.log" || fail "no connection in the log"
first=$(awk '{print $4}' "$work/probe.txt")
sleep 1
probe_reads "^picture" || fail "the section lost its picture"
[ "$(awk '{print $4}' "$work/probe.txt")" -gt "$first" ] || fail "the section's sequence does not advance"

# The Performance Tip dims the window behind it, once.
move 640 700
shot
tip_bar=$(pixel 600 20)
near "$tip_bar" 08080A || fail "no Performance Tip backdrop over the top bar (#$tip_bar)"
click 800 435
sleep 1
shot
expect_pixel 600 20 0E0E11 "top bar after closing the tip"
sleep 2
shot
expect_pixel 600 20 0E0E11 "the tip stays closed for the same connection"

# ---- Stop clears the section and brings back Test Camera ----
expect_pixel 280 38 DC2626 "the Stop button"
click 318 27
wait_for 10 probe_reads "^\(none\|absent\)" || fail "the section still holds a picture after Stop: $(cat "$work/probe.txt")"
move 640 700
shot
[ "$(pixel 280 38)" != DC2626 ] || fail "Stop is still shown after stopping"
expect_pixel 290 38 0E0E11 "the outlined Test Camera button"

# ---- the title area: double-click maximizes and restores ----
# A loaded machine may draw a frame slower than the double-click time (the
# two presses then count as two clicks), so a double-click gets three tries.
double_click_until() {  # geometry
  for _ in 1 2 3; do
    double_click 600 27
    wait_for 5 bash -c "[ \"\$(xdotool getwindowgeometry $window | awk '/Geometry/ {print \$2}')\" = $1 ]" && return 0
  done
  return 1
}
double_click_until 1600x900 || fail "double-click on the title did not maximize (geometry $(geometry))"
sleep 1  # let the program see its new size before the next double-click
double_click_until 1280x740 || fail "a second double-click did not restore (geometry $(geometry))"

# ---- the close button ends the program with status 0 ----
click 1256 27
status=0
timeout 10 tail --pid="$pid" -f /dev/null || fail "the program did not end after the close button"
wait "$pid" || status=$?
pid=
[ "$status" -eq 0 ] || fail "the program ended with status $status"
grep -q "window closed" "$work/desktop.log" || fail "no closing log line"
echo "window_session_test: passed"
