#!/bin/bash
# Wi-Fi server mode names an address the phone can reach, whatever the PC's
# routes: quillonex_cli waits for a phone in a network namespace made here
# and its status must name the namespace's LAN address. Cases:
#   no default route      a LAN of its own (a router without Internet, a
#                         Wi-Fi Direct group): no "127.0.0.1";
#   default route via a   the Internet through a VPN-like tunnel address
#   tunnel                (100.64/10) beside the LAN: the LAN's address.
# Then a phone simulator in a second namespace connects to the address named
# and the session connects. Needs root and `ip netns`: skipped (exit 77)
# otherwise. Everything is removed on exit.
#   server_address_test.sh PHONE_SIM CLI
set -u
sim_bin=$1 cli_bin=$2
if [ "$(id -u)" != 0 ] || ! ip netns add "qxsaprobe$$" 2>/dev/null; then
  echo "SKIPPED: needs root and network namespaces"; exit 77
fi
ip netns del "qxsaprobe$$"

desk="qxsa$$d" phone="qxsa$$p"
work=$(mktemp -d)
cleanup() {
  for pid in $(jobs -p); do kill "$pid" 2>/dev/null; done
  wait 2>/dev/null
  ip netns del "$desk" 2>/dev/null
  ip netns del "$phone" 2>/dev/null
  rm -rf "$work"
}
trap cleanup EXIT
fail() { echo "FAIL: $*"; exit 1; }

ip netns add "$desk"
ip netns add "$phone"
ip -n "$desk" link set lo up
ip -n "$phone" link set lo up
ip link add qxsalan netns "$desk" type veth peer name qxsaph netns "$phone"
ip -n "$desk" addr add 192.168.77.5/24 dev qxsalan
ip -n "$desk" link set qxsalan up
ip -n "$phone" addr add 192.168.77.9/24 dev qxsaph
ip -n "$phone" link set qxsaph up

# server_detail: the cli's Connecting status detail in server mode.
server_detail() {
  ip netns exec "$desk" "$cli_bin" --json --no-audio --no-vcam --seconds 3 server --port 7878 --no-e2ee \
    >"$work/cli.out" 2>"$work/cli.err"
  grep -o '"detail":"Server listening on [^"]*"' "$work/cli.out" | head -n 1
}

detail=$(server_detail)
echo "no default route: $detail"
[[ $detail == *"192.168.77.5:7878"* ]] || fail "no default route: $detail"

ip -n "$desk" link add qxsatun type dummy
ip -n "$desk" addr add 100.64.3.7/10 dev qxsatun
ip -n "$desk" link set qxsatun up
ip -n "$desk" route add default dev qxsatun
detail=$(server_detail)
echo "default route via a tunnel: $detail"
[[ $detail == *"192.168.77.5:7878"* ]] || fail "default route via a tunnel: $detail"

# The phone reaches the address named.
ip netns exec "$desk" "$cli_bin" --json --no-audio --no-vcam --seconds 20 server --port 7878 --no-e2ee \
  >"$work/serve.out" 2>"$work/serve.err" &
for _ in $(seq 100); do grep -q 'Server listening' "$work/serve.out" && break; sleep 0.1; done
ip netns exec "$phone" "$sim_bin" --connect 192.168.77.5:7878 --size 320x240 --audio none --no-e2ee \
  >"$work/sim.out" 2>&1 &
for _ in $(seq 200); do grep -q '"status":"connected"' "$work/serve.out" && break; sleep 0.1; done
grep -q '"status":"connected"' "$work/serve.out" || { cat "$work/serve.out" "$work/sim.out"; fail "the phone did not connect"; }
echo "the phone connected to the address named"
