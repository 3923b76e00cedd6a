#!/bin/bash
# The USB link with the real Android debug bridge tool, against phones that
# are test-owned fakes of adb's TCP device side, in network namespaces made
# here (so the tool's server port 5037 and the forwarded ports are private):
#
#   pc: adb server, quillonex_cli       phone: fake_adb_device.py on :5556 (ready)
#   10.98.0.1  ------------ veth ------------ 10.98.0.2      and :5555 (refuses auth)
#                                           quillonex_phone_sim on 127.0.0.1:7878
#
# `adb connect` brings both fakes in; `usb-list` must show the ready one with
# its model ("SM_A525F" from the banner read as "SM A525F") and the other as
# unauthorized; `usb` without a serial must pick the ready phone, have adb
# forward tcp:7878 (the forward listed while streaming), connect through
# 127.0.0.1 unencrypted, receive pictures labelled "USB ADB", and leave no
# forward behind. Forwarding to the unauthorized phone must fail with the
# tool's own text. The camera page over USB: `browser --usb` must have adb
# reverse the page's port (listed while it runs), the phone's own loopback
# must reach the page through it, a phone's browser (the simulator in that
# role, at http://localhost) must stream through it as "PHONE BROWSER", and
# Stop must remove the reverse. At the end the adb server is stopped and no process may
# remain in either namespace. Needs root, `ip netns`, adb and python3:
# skipped (exit 77) otherwise.
#   real_adb_test.sh PHONE_SIM CLI FAKE_DEVICE_SCRIPT
set -u
sim_bin=$1 cli_bin=$2 fake_device=$3
source "$(dirname "$0")/adb_netns_lib.sh"
ready=10.98.0.2:5556 locked=10.98.0.2:5555

adb_netns_up
# The phone side: the simulator on the phone's own loopback, behind both fakes.
start_sim sim && start_fake_device "$ready" ready && start_fake_device "$locked" locked --refuse-auth || exit 1

adb start-server >/dev/null 2>&1
# The unauthorized phone first, so that choosing the first ready phone is not
# simply choosing the first line.
adb connect "$locked" >"$work/connect.out" 2>&1
adb connect "$ready" >>"$work/connect.out" 2>&1
check "adb connects to the ready fake phone" grep -q "connected to $ready" "$work/connect.out"

cli usb-list >"$work/list.out" 2>"$work/list.err"
expected_list="{\"serial\":\"$locked\",\"state\":\"unauthorized\",\"model\":null,\"product\":null}
{\"serial\":\"$ready\",\"state\":\"device\",\"model\":\"SM A525F\",\"product\":\"a52q\"}"
check "usb-list shows adb's phones in its order, the model with spaces" [ "$(cat "$work/list.out")" = "$expected_list" ]

# Streaming through adb's forward; the forward is listed while it runs.
cli --seconds 6 usb >"$work/usb.out" 2>"$work/usb.err" &
cli_pid=$!
listed=no
for _ in $(seq 100); do
  adb forward --list | grep -qx "$ready tcp:7878 tcp:7878" && { listed=yes; break; }
  sleep 0.1
done
wait "$cli_pid"; cli_status=$?
check "usb ends normally after its seconds" [ "$cli_status" = 0 ]
check "adb lists the forward while the session runs" [ "$listed" = yes ]
# The log, not the status lines: the status printer polls and may never see
# the short connecting step.
check "the ready phone is chosen" grep -qF "session: Connecting via USB (ADB $ready)..." "$work/usb.err"
connected=$(grep -m1 '"status":"connected"' "$work/usb.out")
check "connected on the USB path" grep -qF '"path":"USB ADB"' <<<"$connected"
check "without encryption" grep -qF '"encrypted":false' <<<"$connected"
check "the phone's name arrives through adb" grep -qF '"peer":"Sim Phone"' <<<"$connected"
check "pictures arrive" bash -c "grep '\"type\":\"stats\"' '$work/usb.out' | grep -qv '\"frame_sequence\":0,'"
check "the fake phone carried the stream" grep -q "open tcp:7878" "$work/ready.log"
check "no forward is left behind" [ -z "$(adb forward --list)" ]

# The tool's refusal is the session's failure text.
cli usb "$locked" --port 7879 >"$work/locked.out" 2>"$work/locked.err"; locked_status=$?
check "usb to the unauthorized phone fails" [ "$locked_status" = 1 ]
check "with adb's own text" grep -qF "\"detail\":\"ADB forward failed: ADB error: adb forward failed ($locked): adb: error: device unauthorized." "$work/locked.out"
check "and no forward is left behind" [ -z "$(adb forward --list)" ]

# The camera page in the phone's browser over the cable: adb reverse, no certificate.
page_port=8543
# Started without the shell functions, so that $! is the program itself (the TERM below is its Stop).
ip netns exec "$ns_pc" "$cli_bin" --json --no-audio --section "$section" --event "$event" \
  browser --port $page_port --usb "$ready" >"$work/page.out" 2>"$work/page.err" &
page_pid=$!
reversed=no
for _ in $(seq 100); do
  adb -s "$ready" reverse --list 2>/dev/null | grep -qx "host tcp:$page_port tcp:$page_port" && { reversed=yes; break; }
  sleep 0.1
done
check "adb reverses the page's port to the phone while the server runs" [ "$reversed" = yes ]
usb_address=$(grep -m1 '"type":"browser"' "$work/page.out" | grep -o '"usb_address":"[^"]*"' | cut -d'"' -f4)
check "the pairing names the phone on the cable" grep -qF "\"usb_serial\":\"$ready\"" "$work/page.out"
check "the phone's loopback reaches the page" \
  bash -c "ip netns exec '$ns_phone' '$python' -c 'import urllib.request,sys; sys.stdout.write(urllib.request.urlopen(sys.argv[1], timeout=10).read().decode())' 'http://127.0.0.1:$page_port/' | grep -qi '<html'"
ip netns exec "$ns_phone" "$sim_bin" --browser "$usb_address" --name "Browser Phone" --size 320x240 --audio none \
  >"$work/page_sim.out" 2>"$work/page_sim.err" &
page_sim_pid=$!
streamed=no
for _ in $(seq 200); do
  grep '"type":"stats"' "$work/page.out" 2>/dev/null | grep -q '"path":"PHONE BROWSER"' && { streamed=yes; break; }
  grep -q '"path":"PHONE BROWSER"' "$work/page.out" 2>/dev/null && { streamed=yes; break; }
  sleep 0.1
done
check "the phone's browser streams through the reverse" [ "$streamed" = yes ]
check "the fake phone carried the page's stream" grep -q "reverse connection: open tcp:$page_port" "$work/ready.log"
kill "$page_sim_pid" 2>/dev/null; wait "$page_sim_pid" 2>/dev/null
kill -TERM "$page_pid"; wait "$page_pid"
check "Stop removes the reverse" [ -z "$(adb -s "$ready" reverse --list 2>/dev/null)" ]

# Everything shuts down: the adb server on request, the rest when ended.
finish_adb_netns connect.out list.out list.err usb.out usb.err locked.out sim.err ready.log locked.log page.out page.err \
  page_sim.err
