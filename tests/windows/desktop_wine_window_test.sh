#!/usr/bin/env bash
# quillonex_desktop.exe under Wine on a virtual display: the window opens
# titled Harbinova at 1280 x 740 in the theme's colours, a second start hands
# over to the first and exits 0, and the close button ends it with status 0.
# Given the (Linux) phone simulator and the section probe, the Connect
# dialog's Wi-Fi form is filled by keyboard and started, and the phone's
# pictures reach the Win32 shared frame section.
# Usage: desktop_wine_window_test.sh quillonex_desktop.exe wineprefix [quillonex_phone_sim shared_frame_probe.exe]
set -euo pipefail
desktop=$1 prefix=$2 sim=${3:-} probe=${4:-}
if [ -z "${QUILLONEX_WINDOW_TEST_INNER:-}" ]; then
  export QUILLONEX_WINDOW_TEST_INNER=1
  exec xvfb-run -a -s "-screen 0 1600x900x24" bash "$0" "$@"
fi
source "$(dirname "$0")/wine_session.sh"

wine_start "$prefix" || fail "Wine could not make its prefix"
wine_program "$desktop" 2>"$work/desktop.log" &
pid=$!
window=$(timeout 90 xdotool search --sync --name '^Harbinova$' | head -n 1) || fail "no window titled Harbinova"
geometry() { xdotool getwindowgeometry "$window" | awk '/Geometry/ {print $2}'; }
wait_for 20 bash -c "[ \"\$(xdotool getwindowgeometry $window | awk '/Geometry/ {print \$2}')\" = 1280x740 ]" ||
  fail "window is $(geometry), expected 1280x740"

origin() { eval "$(xdotool getwindowgeometry --shell "$window")"; }
move() { origin; xdotool mousemove $((X + $1)) $((Y + $2)); sleep 0.3; }
click() { move "$1" "$2"; xdotool click 1; sleep 0.5; }
shot() { import -window root "$work/screen.png"; }
pixel() {  # window-relative x y -> RRGGBB
  origin
  convert "$work/screen.png" -crop "1x1+$((X + $1))+$((Y + $2))" -format '%[hex:p{0,0}]' info: | cut -c1-6
}
# The theme's fills, drawn by the program's OpenGL frames (Wine's opengl32 on Mesa).
theme_shown() {
  shot
  [ "$(pixel 600 20)" = 0E0E11 ] && [ "$(pixel 600 53)" = 2B2B33 ] && [ "$(pixel 1000 700)" = 121216 ] &&
    [ "$(pixel 400 150)" = 0A0A0D ] && [ "$(pixel 0 400)" = 2B2B33 ]
}
move 640 600
wait_for 30 theme_shown ||
  fail "theme colours: top bar #$(pixel 600 20), its line #$(pixel 600 53), settings #$(pixel 1000 700)," \
       "centre #$(pixel 400 150), border #$(pixel 0 400)"

# A second start hands over to the first and exits with success.
WINE_PROGRAM_TIMEOUT=60 wine_program "$desktop" 2>"$work/second.log" || fail "second start exited with $?: $(cat "$work/second.log")"
kill -0 "$pid" 2>/dev/null || fail "the first instance ended when the second started"

# Wi-Fi from the Connect dialog (the same places as in the Linux window tests).
if [ -n "$sim" ]; then
  start_sim --size 640x360 --fps 30 --codec h264
  click 203 27
  click 257 176
  xdotool key ctrl+a
  xdotool type --delay 30 127.0.0.1
  click 298 218
  xdotool key ctrl+a
  xdotool type --delay 30 "$port"
  click 112 340
  wait_for 90 probe_reads "^picture 640 360" || fail "no phone picture in the section: $(cat "$work/probe.txt")"
  grep -q "session connected" "$work/desktop.log" || fail "no connection in the window's log"
  click 800 435  # the Performance Tip of a new connection is modal: its Close
fi

# The close button ends the program with status 0.
click 1256 27
timeout 30 tail --pid="$pid" -f /dev/null || fail "the program did not end after the close button"
status=0
wait "$pid" || status=$?
pid=
[ "$status" -eq 0 ] || fail "the program ended with status $status"
echo "desktop_wine_window_test: passed"
