#!/usr/bin/env bash
# quillonex_cli --reconnect against the phone simulator on loopback, as a
# user meets it: the phone's process killed after its first pictures and
# started again on the same port 3 s later. The session must come back by
# itself: status connected -> reconnecting -> connected, pictures in the
# shared section again (a newer one than before the outage), and the new
# phone process must be sent the settings the old one had (its command log).
# Killed once more, Stop (SIGTERM) while the session waits ends it at once
# with status 0. A passphrase that does not match must still fail at once,
# without a single retry.
#   reconnect_cli_test.sh PHONE_SIM CLI SHARED_FRAME_PROBE
set -euo pipefail
sim=$1 cli=$2 probe=$3
work=$(mktemp -d)
export QUILLONEX_TEST_INSTANCE=reconnect$$  # a section and event of this test's own
pids=()
cleanup() {
  for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null || true; done
  wait 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT
fail() {
  echo "FAIL: $*"
  for log in "$work"/*.out "$work"/*.err; do [ -f "$log" ] && { echo "--- $log"; grep -v "\"type\":\"stats\"" "$log" | tail -n 15 || true; }; done
  exit 1
}
wait_for() {  # seconds command...
  local deadline=$((SECONDS + $1)); shift
  until "$@"; do
    [ $SECONDS -lt $deadline ] || return 1
    sleep 0.1
  done
}
# The phone's announcements go to a port of this run; should it be taken,
# the session still reconnects on its schedule.
discovery_port=$((30000 + $$ % 20000))

start_sim() {  # name port [options...]
  local name=$1 port=$2; shift 2
  "$sim" --port "$port" --bind 127.0.0.1 --size 640x360 --fps 30 --audio none --beacon "127.0.0.1:$discovery_port" \
    "$@" >"$work/$name.out" 2>"$work/$name.err" &
  sim_pid=$!
  pids+=("$sim_pid")
  wait_for 10 grep -q "listening on port" "$work/$name.out" || fail "the simulator $name did not listen"
}
# cli_line_after N PATTERN: a line after the cli's line N matches.
cli_line_after() { tail -n +"$(($1 + 1))" "$work/cli.out" | grep -q "$2"; }
cli_lines() { wc -l <"$work/cli.out"; }
section_sequence() { "$probe" 2>/dev/null | awk '$1 == "picture" {print $4}'; }
section_newer_than() { local now; now=$(section_sequence); [ -n "$now" ] && [ "$now" -gt "$1" ]; }

# ---- a phone killed and started again -------------------------------------------
start_sim first 0 --no-e2ee
port=$(sed -n 's/listening on port //p' "$work/first.out")
mkfifo "$work/commands"
"$cli" --json --no-audio --no-pipewire --commands-stdin --reconnect wifi "127.0.0.1:$port" --no-e2ee \
  --discovery-port "$discovery_port" <"$work/commands" >"$work/cli.out" 2>"$work/cli.err" &
cli_pid=$!
pids+=("$cli_pid")
exec 3>"$work/commands"
wait_for 20 cli_line_after 0 '"type":"stats".*"virtual_camera_active":true' || fail "no pictures before the outage"
printf '%s\n' '{"cmd":"set_zoom","ratio":3.5}' >&3
wait_for 10 grep -q 'command {"cmd":"set_zoom","ratio":3.5}' "$work/first.err" || fail "the zoom did not reach the phone"
before=$(section_sequence)
[ -n "$before" ] || fail "the section holds no picture: $("$probe")"

kill -9 "$sim_pid"
mark=$(cli_lines)
wait_for 10 cli_line_after "$mark" '"status":"reconnecting"' || fail "the session did not say it reconnects"
sleep 3  # the phone stays away for 3 s
"$probe" | grep -q '^picture' || fail "the section was cleared while reconnecting: $("$probe")"
mark=$(cli_lines)
start_sim second "$port" --no-e2ee
wait_for 30 cli_line_after "$mark" '"status":"connected"' || fail "the session did not come back"
wait_for 20 section_newer_than "$before" || fail "no new picture in the section after the return"
for command in '{"cmd":"set_zoom","ratio":3.5}' '{"cmd":"set_stream_profile",' '{"cmd":"set_audio_enabled","enabled":'; do
  wait_for 10 grep -qF "command $command" "$work/second.err" || fail "the returned phone was not sent $command"
done
grep -q 'the phone is back after' "$work/cli.err" || fail "the log does not say how long the phone was away"
if grep -q '"status":"failed"' "$work/cli.out"; then fail "the session failed on the way"; fi

# ---- Stop while it waits ----------------------------------------------------------
kill -9 "$sim_pid"
mark=$(cli_lines)
wait_for 10 cli_line_after "$mark" '"status":"reconnecting"' || fail "the second loss was not noticed"
exec 3>&-
kill -TERM "$cli_pid"
wait_for 5 bash -c "! kill -0 $cli_pid 2>/dev/null" || fail "Stop while reconnecting did not end the run"
status=0
wait "$cli_pid" || status=$?
[ "$status" -eq 0 ] || fail "the run ended with status $status after Stop"
"$probe" | grep -q '^picture' && fail "the section still holds a picture after Stop"

# ---- a passphrase that does not match is not retried ------------------------------
start_sim mismatch 0 --passphrase "the phone's"
port=$(sed -n 's/listening on port //p' "$work/mismatch.out")
status=0
timeout 30 "$cli" --json --no-audio --no-pipewire --no-vcam --reconnect wifi "127.0.0.1:$port" \
  --passphrase "the receiver's" --discovery-port "$discovery_port" >"$work/mismatch-cli.out" 2>&1 || status=$?
[ "$status" -eq 1 ] || fail "a passphrase mismatch ended with status $status, expected 1"
grep -q '"status":"failed"' "$work/mismatch-cli.out" || fail "no failed status for the passphrase mismatch"
if grep -q '"status":"reconnecting"' "$work/mismatch-cli.out"; then fail "a passphrase mismatch was retried"; fi
echo "reconnect_cli_test: passed"
