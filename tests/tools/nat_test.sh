#!/bin/bash
# The Public mode through real NATs, in network namespaces made here:
#
#   desktop --- dnat (masquerade) ---+                     +--- pnat (masquerade [random]) --- phone
#   192.168.10.2        10.99.1.2    +--- wan: the relay --+    10.99.2.2          192.168.20.2
#                                        10.99.1.1 / 10.99.2.1
#
# A port-preserving phone NAT with the phone punching proactively must give
# "PUBLIC P2P+E2EE" and the desktop's log must name the phone NAT's public
# address; "masquerade random" on the phone's NAT (symmetric behaviour) must
# give "PUBLIC RELAY E2EE". Both must stream. Traffic never leaves the
# namespaces; everything is removed on exit. Needs root and `ip netns`:
# skipped (exit 77) otherwise.
#   nat_test.sh RELAY PHONE_SIM CLI
set -u
relay_bin=$1 sim_bin=$2 cli_bin=$3
if [ "$(id -u)" != 0 ] || ! ip netns add "qxprobe$$" 2>/dev/null; then
  echo "SKIPPED: needs root and network namespaces"; exit 77
fi
ip netns del "qxprobe$$"
command -v nft >/dev/null || { echo "SKIPPED: nft is not installed"; exit 77; }

tag="qx$$"
ns_wan="${tag}w" ns_dnat="${tag}dn" ns_pnat="${tag}pn" ns_desk="${tag}d" ns_phone="${tag}p"
work=$(mktemp -d)
cleanup() {
  for pid in $(jobs -p); do kill "$pid" 2>/dev/null; done
  wait 2>/dev/null
  for ns in "$ns_wan" "$ns_dnat" "$ns_pnat" "$ns_desk" "$ns_phone"; do ip netns del "$ns" 2>/dev/null; done
  # A receiver that ended on its own has removed them; one that was killed has not.
  rm -f /dev/shm/*"QxNatSect_$$"* /dev/shm/*"QxNatEvt_$$"*
  rm -rf "$work"
}
trap cleanup EXIT

in_ns() { local ns=$1; shift; ip netns exec "$ns" "$@"; }
link() {  # link NS_A IF_A ADDR_A NS_B IF_B ADDR_B
  ip link add "$2" netns "$1" type veth peer name "$5" netns "$4"
  in_ns "$1" ip addr add "$3" dev "$2"; in_ns "$1" ip link set "$2" up
  in_ns "$4" ip addr add "$6" dev "$5"; in_ns "$4" ip link set "$5" up
}

setup() {  # setup PHONE_NAT_FLAGS
  for ns in "$ns_wan" "$ns_dnat" "$ns_pnat" "$ns_desk" "$ns_phone"; do
    ip netns add "$ns"; in_ns "$ns" ip link set lo up
  done
  link "$ns_wan" w1 10.99.1.1/24 "$ns_dnat" dw 10.99.1.2/24
  link "$ns_wan" w2 10.99.2.1/24 "$ns_pnat" pw 10.99.2.2/24
  link "$ns_dnat" dl 192.168.10.1/24 "$ns_desk" d0 192.168.10.2/24
  link "$ns_pnat" pl 192.168.20.1/24 "$ns_phone" p0 192.168.20.2/24
  for ns in "$ns_wan" "$ns_dnat" "$ns_pnat"; do in_ns "$ns" sysctl -qw net.ipv4.ip_forward=1; done
  in_ns "$ns_dnat" ip route add default via 10.99.1.1
  in_ns "$ns_pnat" ip route add default via 10.99.2.1
  in_ns "$ns_desk" ip route add default via 192.168.10.1
  in_ns "$ns_phone" ip route add default via 192.168.20.1
  in_ns "$ns_dnat" nft "add table ip nat; add chain ip nat post { type nat hook postrouting priority 100; }; add rule ip nat post oifname dw masquerade"
  in_ns "$ns_pnat" nft "add table ip nat; add chain ip nat post { type nat hook postrouting priority 100; }; add rule ip nat post oifname pw masquerade $1"
}

teardown() {
  for pid in $(jobs -p); do kill "$pid" 2>/dev/null; done
  wait
  for ns in "$ns_wan" "$ns_dnat" "$ns_pnat" "$ns_desk" "$ns_phone"; do ip netns del "$ns" 2>/dev/null; done
}

failures=0
run_case() {  # run_case NAME PHONE_NAT_FLAGS EXPECTED_PATH
  local name=$1 flags=$2 expected=$3
  setup "$flags"
  # Started with `ip netns exec` directly (not through a function), so each
  # background job's pid is the program itself and teardown can end it.
  ip netns exec "$ns_wan" "$relay_bin" --port 7890 >"$work/relay.out" 2>"$work/relay.err" &
  for _ in $(seq 100); do grep -q "listening" "$work/relay.out" && break; sleep 0.05; done
  ip netns exec "$ns_phone" "$sim_bin" --relay 10.99.2.1:7890 --room NATS-TEST --passphrase x --punch proactive \
    --size 320x240 --audio none >"$work/sim.out" 2>"$work/sim.err" &
  in_ns "$ns_desk" "$cli_bin" --json --no-audio --no-vcam --seconds 6 --section "QxNatSect_$$" --event "QxNatEvt_$$" \
    public 10.99.1.1:7890 nats-test --passphrase x >"$work/cli.out" 2>"$work/cli.err"
  local ok=1
  grep -q "\"path\":\"$expected\"" "$work/cli.out" || { echo "FAIL $name: path is not $expected"; ok=0; }
  awk '/"type":"stats"/ && !/"received_fps":0.0/ { found = 1 } END { exit !found }' "$work/cli.out" ||
    { echo "FAIL $name: no pictures"; ok=0; }
  if [ "$expected" = "PUBLIC P2P+E2EE" ]; then
    grep -q "hole-punch succeeded with 10.99.2.2:" "$work/cli.err" || { echo "FAIL $name: the log does not name the phone NAT"; ok=0; }
  fi
  if [ $ok = 1 ]; then echo "ok $name"; else
    failures=$((failures + 1))
    for log in cli.out cli.err sim.err relay.err; do echo "== $log"; grep -v "received" "$work/$log" | tail -n 8; done
  fi
  teardown
}

run_case "port-preserving NAT, proactive phone" "" "PUBLIC P2P+E2EE"
run_case "symmetric phone NAT" "random" "PUBLIC RELAY E2EE"
[ $failures = 0 ]
