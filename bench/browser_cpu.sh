#!/usr/bin/env bash
# Receiver CPU per picture through the browser phone's secure WebSocket
# against the same stream over plain TCP, in the same run: the phone
# simulator streams H.264 at SIZE (default 1920x1080), 30 fps, BITRATE kbit/s
# (default 8000) over loopback to quillonex_cli. Each receiver runs WARM_S
# seconds (default 4; start-up and decoder creation excluded), then its CPU
# (utime + stime from /proc) and the pictures it published are taken over
# MEASURE_S seconds (default 10). Variants, interleaved in each of ROUNDS
# rounds (default 5):
#   tcp        Wi-Fi server mode, no encryption (the baseline)
#   tcp-e2ee   Wi-Fi server mode, end-to-end encrypted (the app's usual link)
#   wss        the browser phone over TLS (https address)
#   ws         the browser phone over plain HTTP from this PC (adb reverse)
# Prints each run, then the medians and their ratio to tcp.
# Usage: [ROUNDS=N] [MEASURE_S=S] [WARM_S=S] [SIZE=WxH] [BITRATE=K] browser_cpu.sh BUILD_DIR
set -euo pipefail
build=$1
rounds=${ROUNDS:-5} measure=${MEASURE_S:-10} warm=${WARM_S:-4} size=${SIZE:-1920x1080} bitrate=${BITRATE:-8000}
sim=$build/tools/phone_sim/quillonex_phone_sim
cli=$build/tools/cli/quillonex_cli
work=$(mktemp -d "${TMPDIR:-/tmp}/browser_cpu.XXXXXX")
cli_pid= sim_pid=
# The pictures go into a section of this bench's own (the picture count is its sequence).
section=QxBrowserCpuSect$$ event=QxBrowserCpuEvt$$
cleanup() {
  [ -z "$sim_pid" ] || { kill "$sim_pid" 2>/dev/null; wait "$sim_pid" 2>/dev/null || true; }
  [ -z "$cli_pid" ] || { kill "$cli_pid" 2>/dev/null; wait "$cli_pid" 2>/dev/null || true; }
  rm -rf "$work"
  rm -f "/dev/shm/$section" "/dev/shm/sem.$event"
}
trap cleanup EXIT
export XDG_CONFIG_HOME=$work/config  # the certificate of this bench only

ticks_per_second=$(getconf CLK_TCK)
cpu_ticks() { awk '{print $14 + $15}' "/proc/$1/stat" 2>/dev/null || echo 0; }
last_sequence() { grep -o '"frame_sequence":[0-9]*' "$work/cli.out" | tail -n 1 | cut -d: -f2; }
free_port() { python3 -c 'import socket; s = socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])'; }
wait_for() {  # wait_for PATTERN: until the receiver's output holds it
  for _ in $(seq 200); do grep -q "$1" "$work/cli.out" 2>/dev/null && return 0; sleep 0.05; done
  echo "the receiver never printed $1" >&2; exit 1
}
media=(--size "$size" --fps 30 --bitrate "$bitrate" --codec h264 --audio none)

# run VARIANT: prints "VARIANT ms_per_picture pictures"
run() {
  local variant=$1 seconds=$((warm + measure + 3)) port address
  local common=(--json --no-audio --no-pipewire --section "$section" --event "$event" --seconds "$seconds")
  case $variant in
    tcp|tcp-e2ee)
      port=$(free_port)
      local e2ee=(); [ "$variant" = tcp ] && e2ee=(--no-e2ee)
      "$cli" "${common[@]}" server --port "$port" "${e2ee[@]}" >"$work/cli.out" 2>/dev/null &
      cli_pid=$!
      wait_for '"status":"connecting"'
      "$sim" "${media[@]}" "${e2ee[@]}" --connect "127.0.0.1:$port" >/dev/null 2>&1 &
      sim_pid=$! ;;
    wss|ws)
      "$cli" "${common[@]}" browser --port 0 >"$work/cli.out" 2>/dev/null &
      cli_pid=$!
      wait_for '"type":"browser"'
      if [ "$variant" = wss ]; then
        address=$(grep -o '"address":"[^"]*"' "$work/cli.out" | cut -d'"' -f4 | sed 's#//[^:/]*:#//127.0.0.1:#')
      else
        address=$(grep -o '"usb_address":"[^"]*"' "$work/cli.out" | cut -d'"' -f4)
      fi
      "$sim" "${media[@]}" --browser "$address" >/dev/null 2>&1 &
      sim_pid=$! ;;
  esac
  sleep "$warm"
  local a b f1 f2
  a=$(cpu_ticks "$cli_pid"); f1=$(last_sequence)
  sleep "$measure"
  b=$(cpu_ticks "$cli_pid"); f2=$(last_sequence)
  kill "$sim_pid" 2>/dev/null; wait "$sim_pid" 2>/dev/null || true
  sim_pid=
  kill "$cli_pid" 2>/dev/null; wait "$cli_pid" 2>/dev/null || true
  cli_pid=
  awk -v v="$variant" -v a="$a" -v b="$b" -v f1="${f1:-0}" -v f2="${f2:-0}" -v t="$ticks_per_second" 'BEGIN {
        n = f2 - f1; if (n <= 0) n = 1
        printf "%s %.3f %d\n", v, (b - a) / t * 1000 / n, f2 - f1 }'
}

variants=(tcp wss tcp-e2ee ws)
for round in $(seq "$rounds"); do
  for variant in "${variants[@]}"; do
    run "$variant" | tee -a "$work/runs.txt" | sed "s/^/round $round: /"
  done
done
echo "== medians over $rounds rounds ($size, 30 fps, $bitrate kbit/s, $measure s each): receiver CPU ms/picture, ratio to tcp"
median_of() {  # median_of VARIANT: the median of its runs' ms/picture
  grep "^$1 " "$work/runs.txt" | cut -d' ' -f2 | sort -g |
    awk '{ value[NR] = $1 } END { print NR % 2 ? value[(NR + 1) / 2] : (value[NR / 2] + value[NR / 2 + 1]) / 2 }'
}
base=$(median_of tcp)
for variant in tcp tcp-e2ee wss ws; do
  m=$(median_of "$variant")
  awk -v v="$variant" -v m="$m" -v b="$base" 'BEGIN { printf "%-9s %6.3f ms  x%.3f\n", v, m, (b > 0 ? m / b : 0) }'
done
