#!/usr/bin/env bash
# The window's PipeWire camera: quillonex_desktop on a virtual display in a
# private PipeWire session. The camera node exists while "Enable Harbinova"
# is on; the test camera's pictures reach pipewiresrc, and its "Rot" button
# renegotiates the size (960x540 becomes 540x960, in I420 an 8-aligned
# 544x960 frame); switching the output off removes the nodes, and so does
# closing the window.
# Usage: pipewire_window_test.sh quillonex_desktop
set -euo pipefail
desktop=$1
# A single-instance claim, section and event of this run's own.
export QUILLONEX_TEST_INSTANCE=${QUILLONEX_TEST_INSTANCE:-window$$}
for tool in xdotool convert; do
  command -v "$tool" >/dev/null || { echo "pipewire_window_test: skipped: $tool is not installed"; exit 77; }
done
pipewire_session_display=1
source "$(dirname "$0")/pipewire_session_lib.sh"
source "$(dirname "$0")/../tools/own_adb_server.sh"
trap 'cleanup; stop_own_adb_server' EXIT
start_pipewire

"$desktop" 2>"$work/desktop.log" &
desktop_pid=$!
started $desktop_pid
window=$(timeout 20 xdotool search --sync --name '^Harbinova$' | head -n 1) || fail "no window titled Harbinova"
# click X Y: relative to the window's top left corner
click() {
  eval "$(xdotool getwindowgeometry --shell "$window")"
  xdotool mousemove $((X + $1)) $((Y + $2)) click 1
  sleep 1
}
# frame NAME: one I420 picture through pipewiresrc as $work/NAME.png
frame() {
  timeout 30 gst-launch-1.0 -q pipewiresrc target-object=harbinova-camera num-buffers=5 \
    ! video/x-raw,format=I420,colorimetry=bt601 ! videoconvert ! video/x-raw,format=RGB ! pngenc \
    ! multifilesink sync=false location="$work/$1-%d.png" >>"$work/gst.log" 2>&1 || fail "pipewiresrc read nothing"
  cp "$work/$1-4.png" "$work/$1.png"
}
size_of() { identify -format '%wx%h' "$work/$1.png"; }
lit() { [ "$(convert "$work/$1.png" -format '%[fx:mean>0.02]' info:)" = 1 ]; }

wait_for 10 node_exists harbinova-camera || fail "the window offered no camera node"
wait_for 5 node_exists harbinova-microphone || fail "the window offered no microphone node"

click 340 27   # Test Camera
sleep 2
click 799 443  # the Performance Tip's Close
frame upright
[ "$(size_of upright)" = 960x540 ] || fail "the test camera came as $(size_of upright), not 960x540"
lit upright || fail "the test camera's picture is black"

click 550 713  # Rot: a quarter turn
sleep 1
frame turned
[ "$(size_of turned)" = 544x960 ] || fail "the turned picture came as $(size_of turned), not 544x960"
lit turned || fail "the turned picture is black"

click 1196 87  # the Output tab
click 940 136  # open "Virtual Camera"
click 1234 188 # "Enable Harbinova" off
wait_for 5 nodes_gone || fail "the nodes stayed when the output was switched off"
click 1234 188 # on again
wait_for 10 node_exists harbinova-camera || fail "the camera did not come back when the output was switched on"

kill -TERM "$desktop_pid"
wait "$desktop_pid" || true
wait_for 5 nodes_gone || fail "the nodes stayed after the window closed"
echo "pipewire_window_test: ok"
