#!/usr/bin/env bash
# The PipeWire camera and microphone, driven by pipewire_feed (the library as
# the receiver uses it) and read by clients nobody here wrote: GStreamer's
# pipewiresrc (through gst-launch-1.0) and pw-record, in a private PipeWire
# session. Checks a second receiver's own node names, every offered format
# against the simulator's pattern, a client at half the rate, a size change
# while a client reads, a rate change, clients that come and go, pictures
# that stop without the receiver going idle, the tone and
# the silence of the microphone, the node's removal when switched off and at
# exit, and one log line when there is no daemon.
# Usage: pipewire_camera_test.sh FEED PNG_MATCH WAV_CHECK
set -euo pipefail
feed=$1 png_match=$2 wav_check=$3
source "$(dirname "$0")/pipewire_session_lib.sh"

# ---- no daemon: one line, and the feed runs on ------------------------------------
(
  export XDG_RUNTIME_DIR=$work/empty
  mkdir -m 700 "$XDG_RUNTIME_DIR"
  printf 'quit\n' | (sleep 1; cat) | "$feed" >"$work/nodaemon.out" 2>"$work/nodaemon.err"
) || fail "the feed failed without a daemon"
grep -q "status unavailable" "$work/nodaemon.out" || fail "no daemon was not reported: $(cat "$work/nodaemon.out")"
[ "$(grep -c PipeWire "$work/nodaemon.err")" -eq 1 ] || fail "no daemon should log one line: $(cat "$work/nodaemon.err")"

start_pipewire

# ---- the feed, commanded through a pipe ---------------------------------------------
mkfifo "$work/commands"
"$feed" <"$work/commands" >"$work/feed.out" 2>"$work/feed.log" &
feed_pid=$!
started $feed_pid
exec 3>"$work/commands"
send() { echo "$*" >&3; }
wait_for 10 grep -q "status ready" "$work/feed.out" || fail "the camera never became ready"
node_exists harbinova-camera || fail "no node harbinova-camera"
wait_for 5 node_exists harbinova-microphone || fail "no node harbinova-microphone"
pw-cli info harbinova-camera >"$work/camera-node.txt" 2>&1 || true
grep -q 'media.class = "Video/Source"' "$work/camera-node.txt" || fail "the camera is not a Video/Source"
grep -q 'media.role = "Camera"' "$work/camera-node.txt" || fail "the camera lacks the Camera role"
grep -q 'node.description = "Harbinova"' "$work/camera-node.txt" || fail "the camera is not described as Harbinova: $(cat "$work/camera-node.txt")"

# ---- a second receiver at the same time: nodes of their own names ---------------------
"$feed" < <(sleep 30) >"$work/second.out" 2>"$work/second.log" &
second_pid=$!
started $second_pid
wait_for 10 node_exists harbinova-camera-2 || fail "a second receiver offered no harbinova-camera-2"
wait_for 5 node_exists harbinova-microphone-2 || fail "a second receiver offered no harbinova-microphone-2"
second_described() {
  pw-cli info harbinova-camera-2 >"$work/second-node.txt" 2>&1 || true
  grep -q 'node.description = "Harbinova 2"' "$work/second-node.txt"
}
wait_for 5 second_described || fail "the second camera is not described as Harbinova 2: $(cat "$work/second-node.txt")"
kill $second_pid
wait $second_pid 2>/dev/null || true
wait_for 5 bash -c "! pw-cli ls Node | grep -q harbinova-camera-2" || fail "the second receiver's nodes stayed"

last_png() { ls "$work/$1"/*.png | tail -1; }

# ---- every offered format shows the pattern ------------------------------------------
for format in I420 NV12 BGRx RGBx; do
  capture "$format" "$format" 8 || fail "pipewiresrc could not read $format"
  "$png_match" "$(last_png "$format")" 512 288 30 >"$work/match.txt" || fail "$format: $(cat "$work/match.txt")"
  echo "$format: $(cat "$work/match.txt")"
done

# ---- a client at 15/1 gets every other picture ------------------------------------------
# The simulator's pattern numbers its pictures: from the third on (the first
# ones may pass together), the pictures received step by two on average.
capture half BGRx 8 framerate=15/1 || fail "pipewiresrc could not read at 15/1"
pictures=()
for png in "$work/half"/*.png; do
  pictures+=("$("$png_match" "$png" 512 288 30 | awk '{print $3}')")
done
step=$(( (pictures[7] - pictures[2]) * 10 / 5 ))  # tenths of a picture
[ "$step" -ge 16 ] && [ "$step" -le 24 ] || fail "a 15/1 client got pictures ${pictures[*]}"
echo "15/1: pictures ${pictures[*]}"

# ---- a second client comes and goes while the first reads ---------------------------
capture long I420 90 &
long_pid=$!
sleep 1
capture short I420 5 || fail "a second client could not read"
wait $long_pid || fail "the first client stopped when the second left"
[ "$(ls "$work/long" | wc -l)" -eq 90 ] || fail "the first client got $(ls "$work/long" | wc -l) of 90 pictures"
"$png_match" "$(last_png long)" 512 288 30 >/dev/null || fail "the first client's last picture is wrong"

# ---- pictures that stop without the receiver going idle (a session reconnecting) ------
# One client reads throughout (at 5/1, to keep the PNGs few): live pictures;
# then, the feed paused with nothing cleared, the idle picture once the bound
# has passed, on and on; then live pictures again, newer than the last before
# the pause, as soon as they are published. Only files that a newer one
# follows are judged (the newest may still be being written).
mkdir "$work/stall" "$work/stall-corners"
png_of() { printf '%s/stall/%04d.png' "$work" "$1"; }
shows() {  # live or idle; each file's corner is read once (the waits ask again)
  local corner=$work/stall-corners/$(basename "$1")
  [ -f "$corner" ] || convert "$1" -format '%[pixel:p{0,0}]' info: >"$corner"
  if [ "$(cat "$corner")" = "srgb(18,22,28)" ]; then echo idle; else echo live; fi
}
received() { ls "$work/stall" | wc -l; }
more_than() { [ "$(received)" -gt "$1" ]; }
settled_from() { ls "$work/stall"/*.png | head -n -1 | tail -n +$(($1 + 1)); }  # files N, N+1, ... but the newest
first_showing() {  # first_showing KIND N: the number of the first settled file from N on that shows KIND
  local png
  for png in $(settled_from "$2"); do
    [ "$(shows "$png")" = "$1" ] && { echo $((10#$(basename "$png" .png))); return 0; }
  done
  return 1
}
all_show() {  # all_show KIND FILE...
  local kind=$1 png
  shift
  for png; do [ "$(shows "$png")" = "$kind" ] || fail "$(basename "$png") shows the $(shows "$png") picture, not the $kind one"; done
}
timeout 60 gst-launch-1.0 -q pipewiresrc target-object=harbinova-camera ! video/x-raw,format=BGRx,framerate=5/1 \
  ! videoconvert ! video/x-raw,format=RGB ! pngenc ! multifilesink sync=false location="$work/stall/%04d.png" \
  >>"$work/gst.log" 2>&1 &
stall_pid=$!
started $stall_pid
wait_for 10 more_than 3 || fail "the reading client got no pictures"
paused_at=$(received)  # files 0 .. paused_at-1 came before the pause
send pause
all_show live $(settled_from 0 | head -n $((paused_at - 1)))
"$png_match" "$(png_of $((paused_at - 2)))" 512 288 30 >"$work/match.txt" || fail "before the pause: $(cat "$work/match.txt")"
last_live=$(awk '{print $3}' "$work/match.txt")
wait_for 15 first_showing idle "$paused_at" >/dev/null || fail "no idle picture reached the client after the pause"
idle_from=$(first_showing idle "$paused_at")
wait_for 10 more_than $((idle_from + 4)) || fail "the idle pictures stopped after the first"
all_show idle $(settled_from "$idle_from")
resumed_at=$(received)
send live
wait_for 10 first_showing live "$resumed_at" >/dev/null || fail "no live picture after publishing again"
live_from=$(first_showing live "$resumed_at")
"$png_match" "$(png_of "$live_from")" 512 288 30 >"$work/match.txt" || fail "after the pause: $(cat "$work/match.txt")"
[ "$(awk '{print $3}' "$work/match.txt")" -gt "$last_live" ] || fail "after the pause an old picture came: $(cat "$work/match.txt")"
wait_for 10 more_than $((live_from + 4)) || fail "the live pictures stopped after the first"
all_show live $(settled_from "$live_from")
kill $stall_pid
wait $stall_pid 2>/dev/null || true
echo "pause after picture $last_live: idle from file $idle_from, live again from file $live_from ($(cat "$work/match.txt"))"

# ---- a new size renegotiates while a client reads -------------------------------------
# The node agrees on the new size with the connected client, which goes on
# receiving. (Debian 12's pipewiresrc takes the new format without passing
# new caps downstream, so the new pictures are judged by a client that
# connects after the change.)
capture turn I420 75 &
turn_pid=$!
sleep 1
send size 540x960  # a portrait whose YUV frames get black columns up to 544
wait $turn_pid || fail "the client failed at the size change"
"$png_match" "$(ls "$work/turn"/*.png | head -1)" 512 288 30 >/dev/null || fail "the first pictures are not 512x288"
grep -q "reads the camera as I420 544x960" "$work/feed.log" || fail "the size change was not negotiated with the client"
capture turned I420 5 || fail "no pictures after the size change"
"$png_match" "$(last_png turned)" 540 960 30 >"$work/match.txt" || fail "after the size change: $(cat "$work/match.txt")"
echo "after the size change: $(cat "$work/match.txt")"

# ---- another rate from the phone: offered anew, a client then gets it ------------------
# (A pipewiresrc reading across the change is renegotiated too, but Debian
# 12's crashes now and then when its format changes under it, so a client
# that connects afterwards is asked.)
send fps 24
at_new_rate() { capture slower I420 2 && grep -q "reads the camera as I420 544x960 at 24/1" "$work/feed.log"; }
wait_for 10 at_new_rate || fail "the new rate was not offered"
send fps 30

# ---- the idle picture: the placeholder bars, still delivered --------------------------
send idle
sleep 0.5
capture idle BGRx 3 || fail "no idle pictures"
corner=$(convert "$(last_png idle)" -format '%[pixel:p{0,0}]' info:)
[ "$corner" = "srgb(18,22,28)" ] || fail "the idle picture is not the placeholder (corner $corner)"
send live

# ---- the microphone: the tone, then silence -------------------------------------------
record tone 3
"$wav_check" "$work/tone.wav" tone 440 >"$work/tone.txt" || fail "microphone: $(cat "$work/tone.txt")"
echo "microphone on: $(cat "$work/tone.txt")"
send mic off
sleep 0.3
record silence 2
"$wav_check" "$work/silence.wav" silence >"$work/silence.txt" || fail "microphone off: $(cat "$work/silence.txt")"

# ---- switched off, on again, then the end of the program -------------------------------
send off
wait_for 5 bash -c "! pw-cli ls Node | grep -q harbinova-" || fail "the nodes stayed when switched off"
send on
wait_for 10 node_exists harbinova-camera || fail "the camera did not come back when switched on"
send quit
wait $feed_pid || fail "the feed failed"
wait_for 5 bash -c "! pw-cli ls Node | grep -q harbinova-" || fail "the nodes stayed after the program ended"
echo "pipewire_camera_test: ok"
