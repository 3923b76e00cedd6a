#!/usr/bin/env bash
# quillonex_cli.exe browser under Wine serves the browser phone: the (Linux)
# phone simulator opens the printed https address as a phone's browser would,
# with the certificate pinned to the printed fingerprint, and streams H.264
# over the secure WebSocket; the receiver reports the "PHONE BROWSER" path and
# publishes pictures, and its certificate is kept in %APPDATA%\Harbinova.
# Usage: browser_wine_test.sh quillonex_cli.exe quillonex_phone_sim wineprefix
set -euo pipefail
cli=$1 sim=$2 prefix=$3
source "$(dirname "$0")/wine_session.sh"
unset DISPLAY

wine_start "$prefix" || fail "Wine could not make its prefix"
wine_program "$cli" --json --no-audio --seconds 40 browser --port 0 >"$work/cli.out" 2>"$work/cli.err" &
cli_pid=$!
wait_for 90 grep -q '"type":"browser"' "$work/cli.out" || fail "no address printed"
pairing=$(grep '"type":"browser"' "$work/cli.out" | tr -d '\r')
address=$(printf '%s' "$pairing" | grep -o '"address":"[^"]*"' | cut -d'"' -f4 | sed 's#//[^:/]*:#//127.0.0.1:#')
fingerprint=$(printf '%s' "$pairing" | grep -o '"fingerprint_sha256":"[^"]*"' | cut -d'"' -f4)
[ -n "$address" ] && [ -n "$fingerprint" ] || fail "the address or fingerprint is missing: $pairing"

"$sim" --browser "$address" --fingerprint "$fingerprint" --size 320x240 --fps 30 --codec h264 --audio none \
  >"$work/sim.log" 2>&1 &
sim_pid=$!
wait_for 60 grep -q '"path":"PHONE BROWSER"' "$work/cli.out" || fail "the page's stream was not taken"
wait_for 60 grep -q '"type":"stats".*"frame_sequence":[1-9]' "$work/cli.out" || fail "no pictures through the WebSocket"

# The certificate is kept for the next start, in the user's application data.
certificate=$(find "$WINEPREFIX/drive_c/users" -path '*Harbinova/browser-phone-certificate.pem' | head -n 1)
[ -n "$certificate" ] || fail "no certificate under %APPDATA%\\Harbinova"
kill "$sim_pid" 2>/dev/null || true
wait "$sim_pid" 2>/dev/null || true
sim_pid=
# The page went away: the receiver waits for it again instead of failing.
wait_for 30 grep -q "Connection lost: .* Waiting for the phone's browser" "$work/cli.out" ||
  fail "the receiver did not go back to waiting"
echo "browser_wine_test: passed"
