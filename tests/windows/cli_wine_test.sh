#!/usr/bin/env bash
# quillonex_cli.exe under Wine receives the (Linux) phone simulator's
# encrypted H.264 stream over loopback and publishes its pictures into the
# Win32 shared frame section, where a Windows reader finds them.
# Usage: cli_wine_test.sh quillonex_cli.exe shared_frame_probe.exe quillonex_phone_sim wineprefix
set -euo pipefail
cli=$1 probe=$2 sim=$3 prefix=$4
source "$(dirname "$0")/wine_session.sh"
unset DISPLAY

wine_start "$prefix" || fail "Wine could not make its prefix"
passphrase="wine loopback test"
start_sim --size 320x240 --fps 30 --codec h264 --passphrase "$passphrase"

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
# One grep: `grep | grep -q` under pipefail fails when -q leaves early and
# the first grep is killed writing the rest.
grep -q '"type":"stats".*"frame_sequence":[1-9]' "$work/cli.out" || fail "no statistics with decoded frames"
echo "cli_wine_test: passed"
