#!/usr/bin/env bash
# The Connect dialog's Phone Browser mode as a user meets it, on a virtual
# display: Browser, Start Server, and the dialog shows a QR code that
# zbarimg reads from the screenshot (at the default window size and again at
# the smallest); the address it carries (https://HOST:PORT/#TOKEN, beside the
# fingerprint) is opened in Debian's headless Chromium with a known picture
# as its fake camera, trusting the served certificate by its public key's
# hash. The phone's picture must reach the shared section (PSNR against the
# known picture) and move the preview, the session must be labelled PHONE
# BROWSER, and Stop must end the server and clear the section. Then USB with
# the phone's browser: a stand-in debug bridge tool lists one phone, Start
# Server has it reverse the page's port, the QR code carries
# http://localhost:PORT/#TOKEN, and Stop removes the reverse.
# With QUILLONEX_TEST_SHOTS set, the dialog's screenshots are kept there.
# Usage: window_browser_test.sh quillonex_desktop shared_frame_probe
set -euo pipefail
desktop=$1 probe=$2
here=$(cd "$(dirname "$0")" && pwd)
source "$here/window_test_lib.sh"
for tool in chromium node zbarimg ffmpeg openssl; do
  command -v "$tool" >/dev/null || { echo "SKIPPED: $tool is not installed"; exit 77; }
done
dump_on_failure() {
  [ -f "$work/phone.log" ] && sed 's/^/  phone: /' "$work/phone.log" >&2
  [ -f "$work/adb/calls.log" ] && sed 's/^/  adb: /' "$work/adb/calls.log" >&2
  return 0
}

# The certificate goes into a configuration folder of this test.
export HOME="$work/home" XDG_CONFIG_HOME="$work/config"
mkdir -p "$HOME"
ffmpeg -loglevel error -f lavfi -i testsrc2=size=640x360:rate=30 -frames:v 1 "$work/still.png"
# Fresh noise in every picture, so that the stream never repeats itself.
ffmpeg -loglevel error -loop 1 -i "$work/still.png" -vf noise=alls=10:allf=t,format=yuv420p -frames:v 30 \
  "$work/camera.y4m"

# The stand-in debug bridge tool: logs its arguments, lists one phone, lets
# every command succeed.
mkdir "$work/adb"
cat >"$work/adb/adb" <<SCRIPT
#!/bin/sh
printf '%s\n' "\$*" >> '$work/adb/calls.log'
case "\$1" in devices) printf 'List of devices attached\nSIMSERIAL01 device usb:1-1 product:sim model:Sim_Phone\n';; esac
exit 0
SCRIPT
chmod +x "$work/adb/adb"

start_window PATH="$work/adb:$PATH"
shot_park="640 700"
click 203 27   # Connect
click 422 119  # Browser
shot browser-idle
click 112 339  # Start Server

# The QR code as a phone's camera would read it off the screen.
qr_address() { shot browser-pairing; zbarimg -q --raw "$work/window.png" >"$work/qr.txt" 2>/dev/null; }
wait_for 20 qr_address || fail "no readable QR code in the dialog"
address=$(head -n 1 "$work/qr.txt")
[[ $address =~ ^https://[0-9.]+:([0-9]+)/#[0-9a-f]{32}$ ]] || fail "the QR code carries '$address'"
port=${BASH_REMATCH[1]}
grep -q "Waiting for the phone's browser" "$work/desktop.log" || fail "the server does not say it waits for the phone"

# Still readable in the smallest window.
origin
xdotool windowsize "$window" 880 540
sleep 1
qr_small() { shot browser-pairing-small; [ "$(zbarimg -q --raw "$work/window.png" 2>/dev/null | head -n 1)" = "$address" ]; }
wait_for 10 qr_small || fail "the QR code does not read in an 880 x 540 window"
xdotool windowsize "$window" 1280 740
sleep 1

# The phone: the address exactly as read, the page's Start tapped.
node --experimental-websocket "$here/window_browser_phone.mjs" "$address" "$work/camera.y4m" >"$work/phone.log" 2>&1 &
sim_pid=$!  # ended with the window at exit
wait_for 60 grep -q streaming "$work/phone.log" || fail "the page never streamed"

probe_ppm="$work/section.ppm"
wait_for 30 probe_reads "^picture 640 360" || fail "no picture of the phone in the shared section: $(cat "$work/probe.txt")"
psnr=$(compare -metric PSNR "$work/section.ppm" "$work/still.png" null: 2>&1 || true)
awk -v db="${psnr%% *}" 'BEGIN { exit !(db >= 25) }' || fail "the section does not show the phone's picture (PSNR $psnr dB)"
grep -q "session connected to .* (PHONE BROWSER)" "$work/desktop.log" || fail "the session is not labelled PHONE BROWSER"
sleep 1
click 800 435  # the Performance Tip's Close
wait_for 10 preview_moves || fail "the preview on screen does not follow the phone"
click 1000 137  # the Status section
shot browser-connected

click 318 27  # Stop
wait_for 10 probe_reads "^\(none\|absent\)" || fail "the section still holds a picture after Stop: $(cat "$work/probe.txt")"
server_gone() { ! ss -Hltn "sport = :$port" | grep -q LISTEN; }
wait_for 10 server_gone || fail "the page's server still listens on port $port after Stop"
kill "$sim_pid"; wait "$sim_pid" 2>/dev/null || true; sim_pid=

# ---- USB: the same page at http://localhost through adb reverse ----
click 203 27   # Connect
click 158 119  # USB
click 152 233  # "Phone's browser, no app"
# The same port again: the server just stopped served a phone, and its
# closing connections must not keep the next one from listening.
usb_port=$port
click 298 267
xdotool key ctrl+a
xdotool type --delay 30 "$usb_port"
click 112 395  # Start Server
usb_qr() { shot usb-pairing; zbarimg -q --raw "$work/window.png" >"$work/usb_qr.txt" 2>/dev/null; }
wait_for 20 usb_qr || fail "no readable QR code in the USB form"
usb_address=$(head -n 1 "$work/usb_qr.txt")
[[ $usb_address =~ ^http://localhost:$usb_port/#[0-9a-f]{32}$ ]] || fail "the USB QR code carries '$usb_address'"
wait_for 10 grep -qx -- "-s SIMSERIAL01 reverse tcp:$usb_port tcp:$usb_port" "$work/adb/calls.log" ||
  fail "the page's port was not reversed to the phone"
click 318 27  # Stop
wait_for 10 grep -qx -- "-s SIMSERIAL01 reverse --remove tcp:$usb_port" "$work/adb/calls.log" ||
  fail "the reverse was not removed after Stop"
echo "window_browser_test: the QR code read $address; section PSNR ${psnr%% *} dB"
