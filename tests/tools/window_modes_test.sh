#!/usr/bin/env bash
# The Connect dialog's other ways to a phone, driven by pointer and keyboard
# on a virtual display against phone simulators:
#   - Wi-Fi: a simulator announcing itself on the LAN shows as a "Found:"
#     button; pressing it and Start connects (the listener's port is moved
#     off the usual one with QUILLONEX_DISCOVERY_PORT);
#   - USB: a stand-in debug bridge tool first on PATH lists one phone; Start
#     forwards the typed port to it, connects through 127.0.0.1, and Stop
#     removes the forwarding;
#   - Wi-Fi S: Start Server listens on the typed port and a simulator in the
#     phone's server-mode role connects to it.
# Each connection must put pictures into the shared frame section and move
# the preview on screen, and Stop must clear the section.
# Usage: window_modes_test.sh quillonex_desktop quillonex_phone_sim shared_frame_probe
set -euo pipefail
desktop=$1 sim=$2 probe=$3
source "$(dirname "$0")/window_test_lib.sh"
dump_on_failure() {
  [ -f "$work/adb/calls.log" ] && sed 's/^/  adb: /' "$work/adb/calls.log" >&2
}
# A port nothing on this host uses now (tcp or udp).
free_port() {
  local port
  while :; do
    port=$((20000 + RANDOM % 40000))
    ss -Htuan | awk '{print $5}' | grep -q ":$port\$" || { echo "$port"; return; }
  done
}
start_sim() {  # simulator arguments...
  "$sim" --size 640x360 --fps 30 "$@" >"$work/sim.log" 2>&1 &
  sim_pid=$!
}
sim_port() {
  wait_for 20 grep -q "listening on port" "$work/sim.log" || fail "the simulator did not start: $(cat "$work/sim.log")"
  grep -o "listening on port [0-9]*" "$work/sim.log" | awk '{print $4}'
}
stop_sim() { kill "$sim_pid" 2>/dev/null || true; wait "$sim_pid" 2>/dev/null || true; sim_pid=; }

# The stand-in debug bridge tool: logs its arguments, lists one phone and
# lets every forward succeed.
mkdir "$work/adb"
cat >"$work/adb/adb" <<SCRIPT
#!/bin/sh
printf '%s\n' "\$*" >> '$work/adb/calls.log'
case "\$1" in devices) printf 'List of devices attached\nSIMSERIAL01 device usb:1-1 product:sim model:Sim_Phone\n';; esac
exit 0
SCRIPT
chmod +x "$work/adb/adb"

discovery_port=$(free_port)
start_sim --port 0 --name "Pixel Sim" --beacon "127.0.0.1:$discovery_port" --beacon-interval 0.5
port=$(sim_port)
start_window PATH="$work/adb:$PATH" QUILLONEX_DISCOVERY_PORT=$discovery_port

shot_park="640 700"
type_into() { click "$1" "$2"; xdotool key ctrl+a; xdotool type --delay 30 "$3"; }
found_button_shown() { shot; [ "$(pixel 35 176)" = 1D1D22 ]; }
# Pictures reach the shared section and the preview, then the Performance Tip is closed.
expect_pictures() {  # what
  wait_for 30 probe_reads "^picture 640 360" || fail "$1: no picture in the shared section: $(cat "$work/probe.txt")"
  sleep 1
  click 800 435
  wait_for 10 preview_moves || fail "$1: the preview on screen does not change while streaming"
}
# Stop clears the section and brings back Test Camera.
stop_and_check() {  # what
  click 318 27
  wait_for 10 probe_reads "^\(none\|absent\)" || fail "$1: the section still holds a picture after Stop"
  shot
  [ "$(pixel 280 38)" != DC2626 ] || fail "$1: Stop is still shown after stopping"
}

# ---- Wi-Fi: the phone found on the LAN ----
click 203 27
wait_for 20 found_button_shown || fail "no Found: button for the beaconing simulator"
click 247 176
click 112 388
expect_pictures "found phone"
grep -q "session connected" "$work/desktop.log" || fail "no connection in the log"
stop_and_check "found phone"
stop_sim

# ---- USB through the stand-in tool ----
start_sim --port 0
port=$(sim_port)
click 203 27
click 158 119
type_into 298 267 "$port"
click 112 395
expect_pictures "USB"
grep -qx "devices -l" "$work/adb/calls.log" || fail "the phones were never listed"
grep -qx -- "-s SIMSERIAL01 forward tcp:$port tcp:$port" "$work/adb/calls.log" || fail "no forward of port $port"
stop_and_check "USB"
wait_for 10 grep -qx -- "-s SIMSERIAL01 forward --remove tcp:$port" "$work/adb/calls.log" ||
  fail "the forward of port $port was not removed after Stop"
stop_sim

# ---- Wi-Fi S: the window listens, the phone connects ----
server_port=$(free_port)
click 203 27
click 246 119
type_into 298 218 "$server_port"
click 112 367
listening() { ss -Hltn "sport = :$server_port" | grep -q LISTEN; }
wait_for 10 listening || fail "Start Server does not listen on port $server_port"
start_sim --connect "127.0.0.1:$server_port"
expect_pictures "Wi-Fi S"
grep -q "connected to 127.0.0.1:$server_port" "$work/sim.log" || fail "the simulator did not connect: $(cat "$work/sim.log")"
stop_and_check "Wi-Fi S"
stop_sim

kill -TERM "$pid"
wait "$pid" || fail "the program ended with status $? on SIGTERM"
pid=
echo "window_modes_test: passed"
