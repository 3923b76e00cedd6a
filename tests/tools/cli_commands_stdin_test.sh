#!/usr/bin/env bash
# quillonex_cli --commands-stdin: each line typed into it reaches the phone
# as that camera command; an unreadable line is refused on standard error and
# the next one still goes through. Loopback, the phone simulator's own port.
set -euo pipefail
sim=$1
cli=$2
work=$(mktemp -d)
pids=()
cleanup() {
  for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null || true; done
  wait 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT

"$sim" --port 0 --bind 127.0.0.1 --size 320x240 --audio none >"$work/sim.out" 2>"$work/sim.log" &
pids+=($!)
for _ in $(seq 100); do grep -q "listening on port" "$work/sim.out" && break; sleep 0.1; done
port=$(sed -n 's/listening on port //p' "$work/sim.out")
[[ -n $port ]] || { echo "the simulator did not listen"; exit 1; }

mkfifo "$work/commands"
"$cli" --json --no-vcam --no-audio --commands-stdin wifi "127.0.0.1:$port" --no-e2ee <"$work/commands" >"$work/cli.out" 2>"$work/cli.err" &
pids+=($!)
exec 3>"$work/commands"
for _ in $(seq 200); do grep -q '"status":"connected"' "$work/cli.out" && break; sleep 0.1; done
grep -q '"status":"connected"' "$work/cli.out" || { echo "the cli did not connect"; cat "$work/cli.out" "$work/cli.err"; exit 1; }
printf '%s\n' '{"cmd":"set_zoom","ratio":3.5}' 'not a command' '{"cmd":"set_torch","enabled":true,"strength":2}' >&3
for _ in $(seq 100); do grep -q '"cmd":"set_torch"' "$work/sim.log" && break; sleep 0.1; done
exec 3>&-
grep -q 'command {"cmd":"set_zoom","ratio":3.5}' "$work/sim.log" || { echo "set_zoom did not reach the phone"; cat "$work/sim.log"; exit 1; }
grep -q 'command {"cmd":"set_torch","enabled":true,"strength":2}' "$work/sim.log" || { echo "set_torch did not reach the phone"; exit 1; }
grep -q 'ignored command line' "$work/cli.err" || { echo "the unreadable line was not reported"; exit 1; }
echo "typed commands reached the phone"
