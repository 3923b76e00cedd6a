#!/usr/bin/env bash
# The built-in test camera driven from the window, on a virtual display with a
# window manager: Test Camera shows the Stop button and the test camera's
# scene in the central panel (its red light bands and bright mesh points)
# and publishes 960 x 540 pictures into the shared frame section; Stop brings
# back Test Camera at once, and after the closing fade the section is cleared
# and the central panel is exactly what it was before the test camera ran.
# Usage: testcam_window_test.sh quillonex_desktop shared_frame_probe
set -euo pipefail
desktop=$1 probe=$2
source "$(dirname "$0")/window_test_lib.sh"

start_window

# Window-relative pointer actions and pictures of the window.
shot_park="1000 700"  # the pointer parked on the settings panel
# The central panel's picture area (left of the 435 px settings panel, between
# the top bar and the toolbar, whose zoom text keeps the last value asked for).
central() { convert "$work/$1.png" -crop 844x630+1+54 +repage "$work/$1-central.png"; }
# fx expression over the central panel's rows y0..y1 of window coordinates.
measure() { convert "$work/$1.png" -crop "844x$(($3 - $2))+1+$2" +repage -format "%[fx:$4]" info:; }

shot before
central before

# ---- Test Camera: the Stop button, pictures in the section ----
click 340 27
wait_for 20 probe_reads "^picture 960 540" || fail "no test camera picture in the shared section: $(cat "$work/probe.txt")"
first=$(awk '{print $4}' "$work/probe.txt")
grep -q "test camera started" "$work/desktop.log" || fail "no test camera in the log"
# The Performance Tip opens when pictures start, dimming the top bar; Close it.
tip_shown() { shot tip; [ "$(pixel tip 600 20)" != 0E0E11 ]; }
wait_for 10 tip_shown || fail "no Performance Tip"
click 800 443
sleep 1
shot running
[ "$(pixel running 600 20)" = 0E0E11 ] || fail "the Performance Tip did not close"
[ "$(pixel running 280 38)" = DC2626 ] || fail "no red Stop button while the test camera runs (#$(pixel running 280 38))"
probe_reads "^picture 960 540" || fail "the section lost its picture: $(cat "$work/probe.txt")"
[ "$(awk '{print $4}' "$work/probe.txt")" -gt "$first" ] || fail "the section's sequence does not advance"

# ---- the scene in the central panel ----
# Running: the lower light
# band glows red (red well above blue) and the meshes' points are bright.
band_red() { measure "$1" 480 620 "mean.r - mean.b"; }
bright_share() {  # share of the pixels in the mesh rows with red above 0.6
  convert "$work/$1.png" -crop 844x410+1+150 +repage -fx 'r > 0.6' -format '%[fx:mean]' info:
}
above() { awk -v value="$1" -v limit="$2" 'BEGIN { exit !(value > limit) }'; }
above "$(band_red running)" 0.03 || fail "no red light band in the central panel (red - blue $(band_red running))"
above "$(bright_share running)" 0.005 || fail "no bright mesh points in the central panel ($(bright_share running))"
# The idle picture has a red band too: the scene must replace it, not sit beside it.
central running
changed=$(compare -metric AE -fuzz 3% "$work/before-central.png" "$work/running-central.png" null: 2>&1 || true)
above "$changed" $((844 * 630 / 10)) || fail "the central panel still shows the idle picture ($changed pixels changed)"

# ---- Stop: Test Camera at once, then the section cleared and the panel as before ----
click 318 27
shot stopping
[ "$(pixel stopping 280 38)" != DC2626 ] || fail "Stop is still shown after pressing it"
[ "$(pixel stopping 290 38)" = 0E0E11 ] || fail "the outlined Test Camera button is not back (#$(pixel stopping 290 38))"
wait_for 10 probe_reads "^\(none\|absent\)" || fail "the section still holds a picture after the fade: $(cat "$work/probe.txt")"
grep -q "test camera ended" "$work/desktop.log" || fail "the test camera did not end"
sleep 0.5
shot after
central after
differing=$(compare -metric AE "$work/before-central.png" "$work/after-central.png" null: 2>&1 || true)
[ "$differing" = 0 ] || fail "the central panel differs in $differing pixels from before the test camera"

# ---- the close button ends the program with status 0 ----
click 1256 27
status=0
timeout 10 tail --pid="$pid" -f /dev/null || fail "the program did not end after the close button"
wait "$pid" || status=$?
pid=
[ "$status" -eq 0 ] || fail "the program ended with status $status"
echo "testcam_window_test: passed"
