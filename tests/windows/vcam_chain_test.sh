#!/usr/bin/env bash
# The product's real path, end to end on one machine: the (Linux) phone
# simulator streams encrypted H.264 over loopback to quillonex_cli.exe under
# Wine, which decodes it and publishes into the Win32 shared frame section;
# a capture program in the same Wine session opens the virtual camera
# through DirectShow and receives the phone's picture, which must match a
# picture of the simulator's pattern at 30 dB PSNR or better. The capture
# program may be a 32-bit one (with the 32-bit camera) beside the 64-bit
# quillonex_cli.exe; where 32-bit Wine cannot run, the test is skipped (77).
# Usage: vcam_chain_test.sh quillonex_cli.exe vcam_capture.exe quillonex_phone_sim sim_picture_match wineprefix
set -euo pipefail
cli=$1 capture=$2 sim=$3 match=$4 prefix=$5
if ! reason=$(bash "$(dirname "$0")/../../scripts/wine32-ready.sh" --for "$capture"); then
  echo "vcam_chain_test: skipped, $(basename "$capture") cannot run here: $reason"
  exit 77
fi
source "$(dirname "$0")/wine_session.sh"
unset DISPLAY

wine_start "$prefix" || fail "Wine could not make its prefix"
passphrase="wine chain test"
start_sim --size 640x480 --fps 30 --bitrate 6000 --codec h264 --audio none --passphrase "$passphrase"

printf '%s\n' "$passphrase" >"$work/passphrase"
chmod 600 "$work/passphrase"
wine_program "$cli" --json --no-audio --seconds 150 \
  wifi "127.0.0.1:$port" --passphrase-file "Z:$work/passphrase" >"$work/cli.out" 2>"$work/cli.err" &
cli_pid=$!

WINE_PROGRAM_TIMEOUT=170 wine_program "$capture" "Z:$work/captured.rgb" >"$work/capture.log" 2>&1 ||
  fail "the capture program got no live picture from the virtual camera"
grep -q '"status":"connected"' "$work/cli.out" || fail "quillonex_cli.exe never connected"
# Statistics are printed once a second: the first after the picture may still be on its way.
wait_for 10 grep -q '"decoder":"MF Low-Latency (H.264)"' "$work/cli.out" ||
  fail "the picture was not decoded by Media Foundation"
result=$("$match" "$work/captured.rgb" 640 480 30) || fail "the camera's picture is not the phone's: $result"
echo "vcam_chain_test: passed ($result)"
