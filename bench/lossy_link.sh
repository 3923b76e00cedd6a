#!/usr/bin/env bash
# A lossy, jittery link as a virtual camera sees it: the phone simulator
# (H.264 SIZE, default 1280x720, at KBPS, default 4000 kbit/s; it follows
# set_bitrate) streams over real TCP through a Debian vde2 link to
# quillonex_cli, and publish_watch notes every picture published in the
# shared section (publication minus capture: one machine, one clock).
#
#   the link   two network namespaces, each with a tap device whose
#              vde_switch (--hub) is joined to the other's by wirefilter
#              (LINK_OPTIONS, default "-d 80+20 -l 2": 80 +- 20 ms each
#              way, 2 % of the packets lost each way), for SECONDS (60)
#   lossy      figures over one session: pictures published per second over
#              the last 30 s (target >= 24), the longest time without a new
#              picture after the first 10 s (target <= 1 s), the age of the
#              published pictures after the first 10 s, p50 and p99 (target
#              p99 <= 500 ms), the set_bitrate requests the phone received
#              and the last bitrate it was asked for ("-": none)
#   ignoring   (IGNORING=1, default) a phone that keeps KBPS whatever it is
#              asked (--fixed-bitrate) over rate_cap_proxy on loopback, whose
#              link falls to IGNORED_CAP_KBPS (1500) IGNORED_AFTER (5) s in:
#              over the 20 s after that, the longest time without a new
#              picture (the time until one is shown) and the pictures
#              published per second
# LOSSY=0 or IGNORING=0 leaves a case out. Each figure is the median of ROUNDS (3) rounds. BASELINE=DIR runs every
# round of each case with the build in DIR too, in turn with BUILD_DIR's,
# and prints both. Needs root (network namespaces): run it inside
# /work/isolate.sh or any private network namespace.
# Usage: lossy_link.sh [BUILD_DIR]   (default build/)
set -euo pipefail
build=${1:-build} rounds=${ROUNDS:-3} seconds=${SECONDS_LINK:-60}
size=${SIZE:-1280x720} kbps=${KBPS:-4000} link_options=${LINK_OPTIONS:--d 80+20 -l 2}
ignored_cap=${IGNORED_CAP_KBPS:-1500} ignored_after=${IGNORED_AFTER:-5}
[ "$(id -u)" = 0 ] || { echo "lossy_link.sh: needs root for network namespaces" >&2; exit 1; }
for tool in vde_switch wirefilter; do
  command -v "$tool" >/dev/null || { echo "lossy_link.sh: $tool is missing (Debian's vde2)" >&2; exit 1; }
done
work=$(mktemp -d)
tag=qxll$$
desk=${tag}d phone=${tag}p
section=QxLossySect_$$ event=QxLossyEvt_$$
pids=()
stop_all() {
  for p in "${pids[@]}"; do
    kill "$p" 2>/dev/null || true
    wait "$p" 2>/dev/null || true
  done
  pids=()
  rm -f "/dev/shm/$section" "/dev/shm/sem.$event"
}
# shellcheck source=../tests/tools/vde_link.sh
source "$(dirname "$0")/../tests/tools/vde_link.sh"
teardown_link() { vde_link_down "$work" "$tag"; }
trap 'stop_all; teardown_link; rm -rf "$work"' EXIT

now_us() { date +%s%6N; }
wait_for() {  # FILE PATTERN [TRIES of 50 ms]
  for _ in $(seq "${3:-400}"); do
    grep -q "$2" "$1" 2>/dev/null && return 0
    sleep 0.05
  done
  return 1
}

# The vde2 link between the two namespaces: desk 10.78.0.1, phone 10.78.0.2.
setup_link() { vde_link_up "$work" "$tag" "$link_options"; }

percentile() { sort -n | awk -v f="$1" '{ v[NR] = $1 } END { if (NR == 0) print "-"; else { i = int(f * (NR - 1) + 0.5) + 1; print v[i] } }'; }
median() {
  grep -v -e '^-$' -e '^never$' | sort -n |
    awk '{ v[NR] = $1 } END { if (NR == 0) print "-"; else print (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2 }'
}

# ages FROM_US TO_US: "seen_us age_ms" of the pictures published in between.
ages() { awk -v from="$1" -v to="$2" '$2 >= from && $2 <= to { printf "%.0f %.1f\n", $2, ($2 - $3) / 1000 }' "$work/watch.out"; }

# lossy BUILD: "fps_last30 freeze_s p50_ms p99_ms requests settled_kbps" of one session.
lossy() {
  local dir=$1
  setup_link
  ip netns exec "$phone" "$dir/tools/phone_sim/quillonex_phone_sim" --port 7878 --bind 10.78.0.2 --size "$size" \
    --bitrate "$kbps" --audio none --no-e2ee >"$work/sim.out" 2>"$work/sim.err" &
  pids+=($!)
  wait_for "$work/sim.out" "listening on port"
  "$dir/bench/publish_watch" "$section" "$event" $((seconds + 10)) >"$work/watch.out" &
  pids+=($!)
  sleep 0.2
  local start_us
  start_us=$(now_us)
  ip netns exec "$desk" "$dir/tools/cli/quillonex_cli" --json --no-audio --section "$section" --event "$event" \
    wifi 10.78.0.2:7878 --no-e2ee >"$work/cli.out" 2>"$work/cli.err" &
  pids+=($!)
  local end_us=$((start_us + seconds * 1000000))
  while [ "$(now_us)" -lt "$end_us" ]; do sleep 0.2; done
  stop_all
  teardown_link
  local from10=$((start_us + 10000000)) last30=$((end_us - 30000000))
  local fps freeze p50 p99 requests settled
  fps=$(ages "$last30" "$end_us" | wc -l | awk '{ printf "%.1f", $1 / 30 }')
  freeze=$(ages "$from10" "$end_us" | awk -v from="$from10" -v end="$end_us" '
    BEGIN { last = from } { if ($1 - last > gap) gap = $1 - last; last = $1 }
    END { if (end - last > gap) gap = end - last; printf "%.2f\n", gap / 1e6 }')
  p50=$(ages "$from10" "$end_us" | awk '{ print $2 }' | percentile 0.5)
  p99=$(ages "$from10" "$end_us" | awk '{ print $2 }' | percentile 0.99)
  requests=$(cat "$work/sim.err" "$work/sim.out" | { grep -c '"cmd":"set_bitrate"' || true; })
  settled=$(cat "$work/sim.err" "$work/sim.out" | { grep -o '"cmd":"set_bitrate","bitrate_kbps":[0-9]*' || true; } |
    tail -n 1 | grep -o '[0-9]*$' || true)
  echo "$fps $freeze $p50 $p99 $requests ${settled:--}"
}

# ignoring BUILD: "freeze_s pictures_per_s" of one session: from when the
# link falls below the stream (IGNORED_AFTER s in) for 20 s, the longest time
# without a new picture and the pictures published per second.
ignoring() {
  local dir=$1
  "$dir/tools/phone_sim/quillonex_phone_sim" --port 0 --bind 127.0.0.1 --size "$size" --bitrate "$kbps" \
    --fixed-bitrate --audio none --no-e2ee >"$work/sim.out" 2>"$work/sim.err" &
  pids+=($!)
  wait_for "$work/sim.out" "listening on port"
  local sim_port
  sim_port=$(awk '/listening on port/ { print $4 }' "$work/sim.out")
  "$dir/tests/tools/rate_cap_proxy" --to "127.0.0.1:$sim_port" --kbps "$ignored_cap" --cap-after "$ignored_after" \
    >"$work/proxy.out" 2>&1 &
  pids+=($!)
  wait_for "$work/proxy.out" "listening on port"
  "$dir/bench/publish_watch" "$section" "$event" $((ignored_after + 30)) >"$work/watch.out" &
  pids+=($!)
  sleep 0.2
  "$dir/tools/cli/quillonex_cli" --json --no-audio --section "$section" --event "$event" \
    wifi "127.0.0.1:$(awk '/listening on port/ { print $4 }' "$work/proxy.out")" --no-e2ee >"$work/cli.out" 2>"$work/cli.err" &
  pids+=($!)
  wait_for "$work/proxy.out" "^capped" $(((ignored_after + 10) * 20))
  local cap_us end_us
  cap_us=$(awk '/^capped/ { print $2 }' "$work/proxy.out")
  end_us=$((cap_us + 20000000))
  while [ "$(now_us)" -lt "$end_us" ]; do sleep 0.2; done
  stop_all
  ages "$cap_us" "$end_us" | awk -v cap="$cap_us" -v end="$end_us" '
    BEGIN { last = cap } { n++; if ($1 - last > gap) gap = $1 - last; last = $1 }
    END { if (end - last > gap) gap = end - last; printf "%.2f %.1f\n", gap / 1e6, n / 20 }'
}

columns() {  # FILE N: the median of column N
  awk -v n="$2" '{ print $n }' "$1" | median
}

builds=("$build")
[ -n "${BASELINE:-}" ] && builds+=("$BASELINE")
# Each build's rounds go to a file of its own, named by its place in the list
# (two build folders may well share a name or a parent's name).
rounds_file() {  # DIR
  local i
  for i in "${!builds[@]}"; do [ "${builds[$i]}" = "$1" ] && echo "$work/rounds.$i" && return; done
}
echo "stream $size at $kbps kbit/s; link: wirefilter $link_options each way for ${seconds}s; $rounds rounds"
for name in $([ "${LOSSY:-1}" != 0 ] && echo lossy) $([ "${IGNORING:-1}" != 0 ] && echo ignoring); do
  for dir in "${builds[@]}"; do : >"$(rounds_file "$dir")"; done
  for _ in $(seq "$rounds"); do
    for dir in "${builds[@]}"; do "$name" "$dir" >>"$(rounds_file "$dir")"; done
  done
  for dir in "${builds[@]}"; do
    file=$(rounds_file "$dir")
    if [ "$name" = lossy ]; then
      echo "$dir lossy: rounds (fps_last30 freeze_s p50_ms p99_ms requests last_kbps): $(paste -sd ';' "$file")"
      echo "$dir lossy: $(columns "$file" 1) pictures/s over the last 30 s, longest freeze after 10 s $(columns "$file" 2) s," \
        "age p50 $(columns "$file" 3) ms, p99 $(columns "$file" 4) ms, $(columns "$file" 5) set_bitrate requests, last $(columns "$file" 6) kbit/s"
    else
      echo "$dir ignoring: rounds (freeze_s pictures_per_s): $(paste -sd ';' "$file")"
      echo "$dir ignoring: in the 20 s after the link fell below the stream, the longest freeze" \
        "$(columns "$file" 1) s, $(columns "$file" 2) pictures/s"
    fi
  done
done
