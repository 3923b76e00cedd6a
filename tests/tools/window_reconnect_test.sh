#!/usr/bin/env bash
# "Reconnect automatically" driven from the window, on a virtual display
# against a phone simulator that is killed and started again on its port:
#   - ticked in the Connect dialog (its tick drawn), Wi-Fi to the simulator,
#     pictures in the shared frame section, the Performance Tip closed;
#   - the simulator killed: the log, the status card and the top bar say "Reconnecting to
#     127.0.0.1:PORT… (attempt N)", the central area shows the idle picture,
#     Stop stays (the session goes on), and the section keeps its last
#     picture without a new one (the cameras turn it into their placeholder
#     once it is stale; the section is never cleared while reconnecting);
#   - the simulator back on that port: pictures again, the Performance Tip
#     stays closed (the same phone), and Stop brings back Test Camera;
#   - the box unticked: a killed simulator ends the session in Failed
#     without an attempt, its "Connection lost" text in red in the dialog.
# Usage: window_reconnect_test.sh quillonex_desktop quillonex_phone_sim shared_frame_probe
set -euo pipefail
desktop=$1 sim=$2 probe=$3
source "$(dirname "$0")/window_test_lib.sh"

start_sim() {  # port
  "$sim" --port "$1" --size 640x360 --fps 30 >"$work/sim.log" 2>&1 &
  sim_pid=$!
  wait_for 20 grep -q "listening on port" "$work/sim.log" || fail "the simulator did not start: $(cat "$work/sim.log")"
}
# The phone's process gone at once, as when its app is killed.
kill_sim() { kill -KILL "$sim_pid"; wait "$sim_pid" 2>/dev/null || true; sim_pid=; }
sequence() { awk '{print $4}' "$work/probe.txt"; }
# White pixels of the "Reconnect automatically" check box in the last shot (its tick).
tick_pixels() {
  convert "$work/window.png" -crop 18x18+143+293 +repage -fuzz 10% -fill black +opaque white \
    -format '%[fx:int(mean*w*h+0.5)]' info:
}
# Pixels within 10% of a colour in a region of the last shot.
colour_pixels() {  # '#RRGGBB' WxH+X+Y
  convert "$work/window.png" -crop "$2" +repage -fuzz 10% -fill white -opaque "$1" -fill black +opaque white \
    -format '%[fx:int(mean*w*h+0.5)]' info:
}
red_pixels() { colour_pixels '#DC2626' "$1"; }  # the failure's text
top_bar_amber() { colour_pixels '#F59E0B' 440x20+375+17; }  # the top bar's reconnecting line
# The status card's frame rate value, as drawn in the last shot.
frame_rate_value() { convert "$work/window.png" -crop 100x22+1070+240 +repage "$work/$1.png"; }
frame_rate_reads_ready() {
  shot
  frame_rate_value rate
  [ "$(compare -metric AE "$work/ready-rate.png" "$work/rate.png" null: 2>&1 || true)" = 0 ]
}
tip_open() { shot; near "$(pixel 600 20)" 08080A; }
idle_shown() { near "$(pixel 400 600)" 381014; }

start_sim 0
port=$(grep -o "listening on port [0-9]*" "$work/sim.log" | awk '{print $4}')
start_window
shot_park="640 150"  # the pointer parked over the central area, away from the toolbar's tooltips
# The Status section opened: its card shows the status ("Ready", no frame rate).
click 918 137
shot ready
frame_rate_value ready-rate

# ---- the box ticked in the Connect dialog, then Wi-Fi to the simulator ----
click 203 27
shot dialog
[ "$(tick_pixels)" -eq 0 ] || fail "the Reconnect automatically box is ticked before a click"
click 152 302
shot ticked
[ "$(tick_pixels)" -gt 10 ] || fail "no tick in the Reconnect automatically box after a click"
start_wifi_from_dialog 127.0.0.1 "$port"
wait_for 30 probe_reads "^picture 640 360" || fail "no picture in the shared section: $(cat "$work/probe.txt")"
wait_for 10 tip_open || fail "no Performance Tip for the new phone"
click 800 435
shot streaming
expect_pixel 600 20 0E0E11 "top bar after closing the tip"

# ---- the phone gone: reconnecting, the session and the section kept ----
kill_sim
reconnecting="Reconnecting to 127.0.0.1:$port… (attempt"
wait_for 15 grep -qF "$reconnecting 1)" "$work/desktop.log" || fail "no reconnecting line in the log"
probe_reads "^picture 640 360" || fail "the section lost its picture while reconnecting: $(cat "$work/probe.txt")"
last=$(sequence)
wait_for 15 grep -qF "$reconnecting 2)" "$work/desktop.log" || fail "no second attempt in the log"
wait_for 15 grep -qF "$reconnecting 3)" "$work/desktop.log" || fail "no third attempt in the log"
shot reconnecting
[ "$(top_bar_amber)" -gt 20 ] || fail "no reconnecting line in the top bar"
idle_shown || fail "no idle picture in the central area while reconnecting (#$(pixel 400 600))"
expect_pixel 280 38 DC2626 "the Stop button while reconnecting"
# Three attempts on, the 1 s and 2 s waits lie behind: the section still
# holds the last picture and its sequence has not moved for longer than the
# cameras' bound, so they show their placeholder, and no camera stops.
probe_reads "^picture 640 360" || fail "the section lost its picture while reconnecting: $(cat "$work/probe.txt")"
[ "$(sequence)" = "$last" ] || fail "the section's sequence moved without a phone ($last, then $(sequence))"
# No pictures, no frame rate: the card's figure falls back to what it read before the session.
wait_for 5 frame_rate_reads_ready || fail "the status card keeps a frame rate while reconnecting"

# ---- the phone back on the same port: pictures again, no second tip ----
start_sim "$port"
wait_for 30 bash -c "'$probe' | awk '/^picture/ && \$4 > $last {found=1} END {exit !found}'" ||
  fail "no new picture after the phone came back"
grep -q "session: the phone is back after" "$work/desktop.log" || fail "no return in the log"
back=$(sequence)
# Thirty new pictures later the tip would long have opened for a new phone.
wait_for 20 bash -c "'$probe' | awk '/^picture/ && \$4 > $back + 30 {found=1} END {exit !found}'" ||
  fail "the pictures stopped after the return"
shot back
[ "$(top_bar_amber)" -eq 0 ] || fail "the top bar still says it reconnects"
expect_pixel 600 20 0E0E11 "no Performance Tip for the same phone back"
expect_pixel 280 38 DC2626 "the Stop button after the return"
idle_shown && fail "the idle picture stays after the phone came back"
click 318 27
wait_for 10 probe_reads "^\(none\|absent\)" || fail "the section still holds a picture after Stop: $(cat "$work/probe.txt")"
shot stopped
[ "$(pixel 280 38)" != DC2626 ] || fail "Stop is still shown after stopping"
expect_pixel 290 38 0E0E11 "the outlined Test Camera button"

# ---- the box unticked: a lost phone ends the session as before ----
click 203 27
click 152 302
shot unticked
[ "$(tick_pixels)" -eq 0 ] || fail "the Reconnect automatically box is still ticked after a second click"
click 112 340
wait_for 30 probe_reads "^picture 640 360" || fail "no picture in the shared section the second time"
wait_for 10 tip_open || fail "no Performance Tip after a new Start"
click 800 435
attempts=$(grep -c "Reconnecting to" "$work/desktop.log")
kill_sim
wait_for 15 grep -q "Connection lost" "$work/desktop.log" || fail "no lost connection in the log"
shot failed
[ "$(pixel 280 38)" != DC2626 ] || fail "Stop is still shown after the lost connection"
[ "$(grep -c "Reconnecting to" "$work/desktop.log")" = "$attempts" ] || fail "reconnecting without the box ticked"
click 203 27
shot failed-dialog
[ "$(red_pixels 200x16+30+320)" -gt 20 ] || fail "no red failure text under the dialog's check boxes"
echo "window_reconnect_test: passed"
