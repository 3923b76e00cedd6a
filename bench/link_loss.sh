#!/usr/bin/env bash
# How long a phone that vanishes stays "connected": quillonex_cli receives the
# phone simulator's stream, then the phone goes away in one of these ways and
# the seconds until the cli reports the connection lost are printed, ROUNDS
# times each (default 3) with their median:
#   suspended   the simulator is frozen (SIGSTOP): its socket stays open and
#               nothing arrives (an app suspended, a phone that hangs);
#   dropped     (root only) the simulator runs in a network namespace of its
#               own behind a veth pair, and nftables there drops every packet
#               in both directions (a phone walked out of range).
# Usage: link_loss.sh [BUILD_DIR]   (default build/)
set -euo pipefail
build=${1:-build} rounds=${ROUNDS:-3}
cli=$build/tools/cli/quillonex_cli sim=$build/tools/phone_sim/quillonex_phone_sim
work=$(mktemp -d)
namespace=qx_link_loss_$$
cleanup() {
  for p in ${sim_pid:-} ${cli_pid:-}; do
    kill -CONT "$p" 2>/dev/null || true
    kill "$p" 2>/dev/null || true
  done
  ip netns del "$namespace" 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT

now() { date +%s.%N; }

# start_sim [netns-exec...] BIND: the simulator; sets sim_pid and port.
start_sim() {
  local bind=${*: -1}
  "${@:1:$#-1}" "$sim" --port 0 --bind "$bind" --size 640x360 --fps 30 --codec h264 --no-e2ee >"$work/sim.log" 2>&1 &
  sim_pid=$!
  for _ in $(seq 100); do
    grep -q "listening on port" "$work/sim.log" && break
    sleep 0.1
  done
  port=$(grep -o "listening on port [0-9]*" "$work/sim.log" | awk '{print $4}')
}

# measure ADDRESS VANISH-COMMAND...: seconds from the vanishing to "failed".
measure() {
  local address=$1
  shift
  "$cli" --json --no-audio --no-vcam wifi "$address" --no-e2ee >"$work/cli.out" 2>"$work/cli.err" &
  cli_pid=$!
  for _ in $(seq 200); do
    grep -q '"type":"stats".*"received_fps":[1-9]' "$work/cli.out" && break
    sleep 0.1
  done
  grep -q '"type":"stats".*"received_fps":[1-9]' "$work/cli.out" || { echo "no pictures arrived" >&2; return 1; }
  local started
  started=$(now)
  "$@"
  for _ in $(seq 12000); do
    grep -q '"status":"failed"' "$work/cli.out" && break
    sleep 0.05
  done
  local ended
  ended=$(now)
  grep -o '"detail":"[^"]*"' <(grep '"status":"failed"' "$work/cli.out") | head -n 1 >&2
  awk -v a="$started" -v b="$ended" 'BEGIN { printf "%.2f\n", b - a }'
  kill "$cli_pid" 2>/dev/null || true
  wait "$cli_pid" 2>/dev/null || true
  cli_pid=
}

median() { sort -n | awk '{ v[NR] = $1 } END { print (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2 }'; }

suspended() {
  start_sim 127.0.0.1
  measure "127.0.0.1:$port" kill -STOP "$sim_pid"
  kill -CONT "$sim_pid"
  kill "$sim_pid"
  wait "$sim_pid" 2>/dev/null || true
  sim_pid=
}

dropped() {
  ip netns add "$namespace"
  ip link add "${namespace:0:10}h" type veth peer name "${namespace:0:10}p"
  ip link set "${namespace:0:10}p" netns "$namespace"
  ip addr add 10.213.0.1/24 dev "${namespace:0:10}h"
  ip link set "${namespace:0:10}h" up
  ip -n "$namespace" addr add 10.213.0.2/24 dev "${namespace:0:10}p"
  ip -n "$namespace" link set "${namespace:0:10}p" up
  ip -n "$namespace" link set lo up
  start_sim ip netns exec "$namespace" 10.213.0.2
  drop_everything() {
    ip netns exec "$namespace" nft -f - <<'EOF'
table inet blackout {
  chain in { type filter hook input priority 0; policy drop; }
  chain out { type filter hook output priority 0; policy drop; }
}
EOF
  }
  measure "10.213.0.2:$port" drop_everything
  kill "$sim_pid"
  wait "$sim_pid" 2>/dev/null || true
  sim_pid=
  ip netns del "$namespace"
  ip link del "${namespace:0:10}h" 2>/dev/null || true
}

cases=(suspended)
if [ "$(id -u)" = 0 ]; then
  cases+=(dropped)
else
  echo "dropped: skipped (needs root for a network namespace)" >&2
fi
for name in "${cases[@]}"; do
  : >"$work/times"
  for _ in $(seq "$rounds"); do
    "$name" >>"$work/times"
  done
  echo "$name: seconds to \"lost\": $(tr '\n' ' ' <"$work/times")(median $(median <"$work/times"))"
done
