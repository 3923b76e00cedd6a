#!/usr/bin/env bash
# A phone that goes away and comes back, as a virtual camera sees it: the
# phone simulator (H.264 SIZE, default 1280x720, 30 fps) streams on loopback
# to quillonex_cli --reconnect; once pictures flow the simulator is killed,
# and OUTAGE seconds later started again on the same port. publish_watch
# notes every picture published in the shared section. Per round:
#   back_ms   from the new simulator's start (the phone's return) to the
#             first picture published after it (target <= 1500 ms)
#   age_ms    that picture's age when published (publication minus capture,
#             one machine, one clock): it must come from the returned phone,
#             not from before the outage (a few frame times at most)
# for each outage in OUTAGES (default "3 20") and two phones:
#   announced   the simulator sends discovery beacons to the cli's discovery
#               port every second, as the phone application announces itself
#   schedule    no beacons: the session finds the phone on its schedule alone
#               (1, 2, 4, 8 s, then every 10 s), the baseline
# Each figure is the median of ROUNDS (3) rounds, run in turn.
# Usage: reconnect.sh [BUILD_DIR]   (default build/)
set -euo pipefail
build=${1:-build} rounds=${ROUNDS:-3} outages=${OUTAGES:-3 20} size=${SIZE:-1280x720}
sim_bin=$build/tools/phone_sim/quillonex_phone_sim cli_bin=$build/tools/cli/quillonex_cli
watch_bin=$build/bench/publish_watch
for program in "$sim_bin" "$cli_bin" "$watch_bin"; do
  [ -x "$program" ] || { echo "reconnect.sh: $program is not built" >&2; exit 1; }
done
work=$(mktemp -d)
section=QxReconnectSect_$$ event=QxReconnectEvt_$$
discovery_port=$((30000 + $$ % 20000))
pids=()
stop_all() {
  for p in "${pids[@]}"; do
    { kill "$p" && wait "$p"; } 2>/dev/null || true
  done
  pids=()
  rm -f "/dev/shm/$section" "/dev/shm/sem.$event"
}
trap 'stop_all; rm -rf "$work"' EXIT
now_us() { date +%s%6N; }
wait_for() {  # FILE PATTERN [TRIES of 20 ms]
  for _ in $(seq "${3:-1000}"); do
    grep -q "$2" "$1" 2>/dev/null && return 0
    sleep 0.02
  done
  return 1
}
start_sim() {  # OUT PORT BEACONS
  local beacon=()
  [ "$3" = announced ] && beacon=(--beacon "127.0.0.1:$discovery_port")
  "$sim_bin" --port "$2" --bind 127.0.0.1 --size "$size" --fps 30 --codec h264 --audio none --no-e2ee "${beacon[@]}" \
    >"$1" 2>/dev/null &
  sim_pid=$!
  pids+=("$sim_pid")
  wait_for "$1" "listening on port" || { echo "reconnect.sh: the simulator did not start" >&2; exit 1; }
}

# One round: "BACK_MS AGE_MS", or "- -" when no picture came within 60 s of the return.
round() {  # OUTAGE_S PHONE
  local outage=$1 phone=$2
  start_sim "$work/sim.out" 0 "$phone"
  local port
  port=$(sed -n 's/listening on port //p' "$work/sim.out")
  "$watch_bin" "$section" "$event" $((outage + 90)) >"$work/watch.out" &
  pids+=($!)
  "$cli_bin" --no-audio --no-pipewire --reconnect --section "$section" --event "$event" wifi "127.0.0.1:$port" --no-e2ee \
    --discovery-port "$discovery_port" >/dev/null 2>"$work/cli.err" &
  pids+=($!)
  wait_for "$work/watch.out" "^picture" || { echo "reconnect.sh: no pictures before the outage" >&2; exit 1; }
  sleep 2
  { kill -9 "$sim_pid" && wait "$sim_pid"; } 2>/dev/null || true
  sleep "$outage"
  local returned
  returned=$(now_us)
  start_sim "$work/sim2.out" "$port" "$phone"
  local figures=""
  for _ in $(seq 3000); do
    figures=$(awk -v since="$returned" '$1 == "picture" && $2 > since {print int(($2 - since) / 1000), int(($2 - $3) / 1000); exit}' \
      "$work/watch.out")
    [ -n "$figures" ] && break
    sleep 0.02
  done
  stop_all
  echo "${figures:-- -}"
}

median() { sort -n | awk '{v[NR] = $1} END {if (NR == 0) print "-"; else print v[int((NR + 1) / 2)]}'; }

printf '%-8s %-10s %10s %10s   (%s rounds each, %s)\n' outage phone back_ms age_ms "$rounds" "$size"
for outage in $outages; do
  : >"$work/announced" && : >"$work/schedule"
  for _ in $(seq "$rounds"); do
    for phone in announced schedule; do round "$outage" "$phone" >>"$work/$phone"; done
  done
  for phone in announced schedule; do
    printf '%-8s %-10s %10s %10s   rounds: %s\n' "${outage}s" "$phone" "$(awk '{print $1}' "$work/$phone" | median)" \
      "$(awk '{print $2}' "$work/$phone" | median)" "$(awk '{printf "%s/%s ", $1, $2}' "$work/$phone")"
  done
done
