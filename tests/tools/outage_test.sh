#!/bin/bash
# An outage that TCP's back-off makes longer than it is: the phone
# simulator in a network namespace of its own, 80 ms away over a vde2 link
# (tests/tools/vde_link.sh), nftables there dropping every packet both ways
# for OUTAGE_S (4) s. The phone's retransmissions back off (about 0.35, 1.0,
# 2.4, 5.2 s after the drop on such a path), so its first bytes may come more
# than a second after the path is back. quillonex_cli must keep the session
# and show pictures again; then, with the path cut for good, it must report
# the phone lost with its text. Needs root and `ip netns`: skipped (exit 77)
# otherwise. Everything is removed on exit.
#   outage_test.sh PHONE_SIM CLI
set -u
sim_bin=$1 cli_bin=$2 outage_s=${OUTAGE_S:-4}
if [ "$(id -u)" != 0 ] || ! ip netns add "qxotprobe$$" 2>/dev/null; then
  echo "SKIPPED: needs root and network namespaces"; exit 77
fi
ip netns del "qxotprobe$$"
command -v nft >/dev/null || { echo "SKIPPED: nft is not installed"; exit 77; }

command -v wirefilter >/dev/null || { echo "SKIPPED: vde2 is not installed"; exit 77; }
source "$(dirname "$0")/vde_link.sh"
tag="qxot$$"
ns="${tag}p"
work=$(mktemp -d)
cleanup() {
  for pid in $(jobs -p); do kill "$pid" 2>/dev/null; done
  wait 2>/dev/null
  vde_link_down "$work" "$tag"
  rm -rf "$work"
}
trap cleanup EXIT
fail() { echo "FAIL: $*"; grep -v stats "$work/cli.out" | tail -n 3; exit 1; }

vde_link_up "$work" "$tag" "-d 80"
ip netns exec "$ns" "$sim_bin" --port 7878 --bind 10.78.0.2 --size 640x360 --audio none --no-e2ee \
  >"$work/sim.out" 2>&1 &
for _ in $(seq 100); do grep -q "listening on port" "$work/sim.out" && break; sleep 0.1; done
ip netns exec "${tag}d" "$cli_bin" --json --no-audio --no-vcam wifi 10.78.0.2:7878 --no-e2ee \
  >"$work/cli.out" 2>"$work/cli.err" &

# lines_now: the cli's output lines so far.
lines_now() { wc -l <"$work/cli.out"; }
# streaming_after N: a stats line after line N with pictures arriving.
streaming_after() { tail -n +"$(($1 + 1))" "$work/cli.out" | grep -q '"type":"stats".*"received_fps":[1-9]'; }
wait_streaming_after() {
  for _ in $(seq 300); do streaming_after "$1" && return 0; sleep 0.1; done
  return 1
}
cut_path() {
  ip netns exec "$ns" nft -f - <<'RULES'
table inet outage {
  chain in { type filter hook input priority 0; policy drop; }
  chain out { type filter hook output priority 0; policy drop; }
}
RULES
}

wait_streaming_after 0 || fail "no pictures arrived"
cut_path
sleep "$outage_s"
ip netns exec "$ns" nft delete table inet outage
back=$(lines_now)
wait_streaming_after "$back" || fail "pictures did not come again after the ${outage_s} s outage"
grep -q '"status":"failed"' "$work/cli.out" && fail "the session ended during the ${outage_s} s outage"
echo "a ${outage_s} s outage: the session kept, pictures again"

cut_path
for _ in $(seq 300); do grep -q '"status":"failed"' "$work/cli.out" && break; sleep 0.1; done
grep -q '"status":"failed".*the phone stopped responding' "$work/cli.out" || fail "a phone cut off for good was not reported lost"
echo "a phone cut off for good: reported lost"
