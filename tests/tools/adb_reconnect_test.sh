#!/bin/bash
# "Reconnect automatically" on the USB link, with the real Android debug
# bridge tool and a test-owned fake phone (adb_netns_lib.sh): quillonex_cli
# --reconnect usb streams, then the phone's side goes away and comes back,
# once in each way a user meets it:
#
#   app     the camera app restarted: the simulator killed and started again
#           (the tool's forward stays; connections through it are refused)
#   cable   the cable pulled and put back: the fake phone killed, so the tool
#           drops it and its forward, then started again and connected anew
#
# Each time the session must come back by itself: a "reconnecting" status with
# its attempt, then "connected" on the USB path, pictures again (a stats line
# with a picture after the new "connected"), and the tool's forward listed
# again. Then the app goes once more and Stop comes while the session waits:
# the program ends with 0, its status lines having read connected,
# reconnecting, connected, reconnecting, connected, reconnecting; no forward
# is left and no process in either namespace. Needs root, `ip netns`, adb
# and python3: skipped (exit 77) otherwise.
#   adb_reconnect_test.sh PHONE_SIM CLI FAKE_DEVICE_SCRIPT
set -u
sim_bin=$1 cli_bin=$2 fake_device=$3
source "$(dirname "$0")/adb_netns_lib.sh"
phone=10.98.0.2:5556

adb_netns_up
start_sim sim0 && start_fake_device "$phone" device0 || exit 1
adb start-server >/dev/null 2>&1
adb connect "$phone" >"$work/connect.out" 2>&1
check "adb connects to the fake phone" grep -q "connected to $phone" "$work/connect.out"

# Started without the shell functions, so that $! is the program itself (the TERM below is its Stop).
ip netns exec "$ns_pc" "$cli_bin" --json --no-audio --section "$section" --event "$event" --reconnect \
  usb "$phone" >"$work/cli.out" 2>"$work/cli.err" &
cli_pid=$!

forwarded() { adb forward --list | grep -qx "$phone tcp:7878 tcp:7878"; }
not_forwarded() { ! forwarded; }
# Polls COMMAND for up to 30 s while the program runs (a program that ended is waited for no longer).
while_cli_runs() {  # while_cli_runs COMMAND...
  for _ in $(seq 300); do
    "$@" && return 0
    kill -0 "$cli_pid" 2>/dev/null || return 1
    sleep 0.1
  done
  return 1
}
logged() { grep -q "$1" "$work/cli.err"; }
lines_now() { wc -l <"$work/cli.out"; }
# The number of the first line after line FROM that matches PATTERN; fails without one.
line_after() {  # line_after FROM PATTERN
  local found
  found=$(tail -n +"$(($1 + 1))" "$work/cli.out" | grep -n -m1 -e "$2" | cut -d: -f1)
  [ -n "$found" ] && echo $(($1 + found))
}
# Waits for a line after FROM that matches PATTERN and prints its number.
wait_line_after() {  # wait_line_after FROM PATTERN
  while_cli_runs line_after "$1" "$2" && return 0
  echo "no $2 after line $1" >&2; return 1
}
connected='"type":"status","status":"connected".*"path":"USB ADB"'
reconnecting='"type":"status","status":"reconnecting","detail":"Reconnecting to ADB '"$phone"'… (attempt [0-9]*)".*"attempt":[1-9]'
picture='"type":"stats".*"frame_sequence":[1-9]'

# Each away step lasts until an attempt has failed without the phone, so
# that the return is a later attempt's work.
refused='reconnect attempt 1 failed: USB connection failed (make sure Harbinova Android is open)'
refusals() { grep -c "$refused" "$work/cli.err"; }
more_refusals_than() { [ "$(refusals)" -gt "$1" ]; }
app_away() {
  local before
  before=$(refusals)
  kill "$sim_pid"; wait "$sim_pid" 2>/dev/null
  check "app: an attempt through the forward finds no app" while_cli_runs more_refusals_than "$before"
}
app_back() { start_sim "sim$round"; }
# The tool would keep trying the lost phone on its own schedule; a phone
# unplugged from a cable leaves its list at once, so the test removes it.
cable_away() {
  kill "$device_pid"; wait "$device_pid" 2>/dev/null
  check "cable: the tool drops the forward with the phone" while_cli_runs not_forwarded
  adb disconnect "$phone" >/dev/null 2>&1
  check "cable: forwarding to the missing phone fails" \
    while_cli_runs logged "reconnect attempt [0-9]* failed: ADB forward failed: .*$phone.* not found"
}
cable_back() {
  start_fake_device "$phone" "device$round" && adb connect "$phone" >"$work/reconnect.out" 2>&1
  check "cable: the phone is back in the tool's list" grep -q "connected to $phone" "$work/reconnect.out"
}

has_line_after() { wait_line_after "$@" >/dev/null; }

first=$(wait_line_after 0 "$connected")
check "connected on the USB path" [ -n "$first" ]
check "pictures arrive" has_line_after "${first:-0}" "$picture"
check "the tool lists the forward while streaming" while_cli_runs forwarded
round=0
for outage in app cable; do
  round=$((round + 1))
  mark=$(lines_now)
  "${outage}_away"
  waiting=$(wait_line_after "$mark" "$reconnecting")
  check "$outage: the session waits for the phone (reconnecting, attempt N)" [ -n "$waiting" ]
  "${outage}_back"
  back=$(wait_line_after "${waiting:-$mark}" "$connected")
  check "$outage: the session is connected again on the USB path" [ -n "$back" ]
  check "$outage: pictures again" has_line_after "${back:-$mark}" "$picture"
  check "$outage: the forward is made again" while_cli_runs forwarded
done

# Stop while the session waits for the app again: the forward it keeps goes too.
mark=$(lines_now)
app_away
check "the session waits once more" has_line_after "$mark" "$reconnecting"
kill -TERM "$cli_pid" 2>/dev/null; wait "$cli_pid"; cli_status=$?
check "Stop while reconnecting ends it normally" [ "$cli_status" = 0 ]
statuses=$(grep '"type":"status"' "$work/cli.out" | grep -o '"status":"[a-z]*"' | cut -d'"' -f4 | uniq |
  sed -n '/^connected$/,$p' | paste -sd' ')
check "status: connected, reconnecting, connected, twice, then reconnecting ($statuses)" \
  [ "$statuses" = "connected reconnecting connected reconnecting connected reconnecting" ]
check "each return is logged with the outage" [ "$(grep -c "session: the phone is back after" "$work/cli.err")" = 2 ]
check "no forward is left behind" [ -z "$(adb forward --list)" ]

finish_adb_netns connect.out reconnect.out cli.out cli.err sim0.err sim1.err sim1.out device0.log device2.log
