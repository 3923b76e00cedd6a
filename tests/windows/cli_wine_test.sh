#!/usr/bin/env bash
# quillonex_cli.exe under Wine receives the (Linux) phone simulator's
# encrypted H.264 stream over loopback and publishes its pictures into the
# Win32 shared frame section, where a Windows reader finds them.
# Usage: cli_wine_test.sh quillonex_cli.exe shared_frame_probe.exe quillonex_phone_sim wineprefix
set -euo pipefail
cli=$1 probe=$2 sim=$3 prefix=$4
source "$(dirname "$0")/wine_session.sh"
unset DISPLAY

work=$(mktemp -d)
cleanup() {
  for p in ${cli_pid:-} ${sim_pid:-}; do kill "$p" 2>/dev/null || true; done
  wine_stop
  rm -rf "$work"
}
trap cleanup EXIT
fail() {
  echo "cli_wine_test: $*" >&2
  for log in sim.log cli.out cli.err; do
    [ -f "$work/$log" ] && sed "s/^/  $log: /" "$work/$log" | tail -n 20 >&2
  done
  exit 1
}
wait_for() {  # <seconds> <command...>: polls until the command succeeds
  local deadline=$((SECONDS + $1)); shift
  until "$@"; do
    [ $SECONDS -lt $deadline ] || return 1
    sleep 0.5
  done
}
# Windows programs end their lines with CR LF.
probe_reads() {
  WINE_PROGRAM_TIMEOUT=60 wine_program "$probe" 2>/dev/null | tr -d '\r' >"$work/probe.txt" || true
  grep -q "$1" "$work/probe.txt"
}

wine_start "$prefix" || fail "Wine could not make its prefix"
passphrase="wine loopback test"
"$sim" --port 0 --bind 127.0.0.1 --size 320x240 --fps 30 --codec h264 --passphrase "$passphrase" >"$work/sim.log" 2>&1 &
sim_pid=$!
wait_for 20 grep -q "listening on port" "$work/sim.log" || fail "the simulator did not start"
port=$(grep -o "listening on port [0-9]*" "$work/sim.log" | awk '{print $4}')

# The passphrase travels in a file only this user can read, as a user keeps it.
printf '%s\n' "$passphrase" >"$work/passphrase"
chmod 600 "$work/passphrase"
wine_program "$cli" --json --no-audio --seconds 25 \
  wifi "127.0.0.1:$port" --passphrase-file "Z:$work/passphrase" >"$work/cli.out" 2>"$work/cli.err" &
cli_pid=$!

wait_for 90 probe_reads "^picture 320 240 " || fail "no 320x240 picture in the section: $(cat "$work/probe.txt")"
first=$(awk '{print $4}' "$work/probe.txt")
sleep 2
probe_reads "^picture 320 240 " || fail "the section lost its picture: $(cat "$work/probe.txt")"
[ "$(awk '{print $4}' "$work/probe.txt")" -gt "$first" ] || fail "the section's sequence does not advance"

status=0
wait "$cli_pid" || status=$?
cli_pid=
[ "$status" -eq 0 ] || fail "quillonex_cli.exe exited with $status"
grep -q '"encrypted":true' "$work/cli.out" || fail "the session was not reported encrypted"
grep '"type":"stats"' "$work/cli.out" | grep -q '"frame_sequence":[1-9]' || fail "no statistics with decoded frames"
echo "cli_wine_test: passed"
