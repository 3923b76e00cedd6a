#!/usr/bin/env bash
# CPU per picture of quillonex_cli.exe under Wine, per platform decoder,
# beside the Linux quillonex_cli on the same stream in the same round: the
# phone simulator (Linux) streams encrypted H.264 at SIZE (default
# 1920x1080) and 30 fps over loopback; each receiver runs WARM_S seconds
# (default 5, start-up and decoder creation excluded), then its CPU
# (utime + stime from /proc) and the pictures it published are taken over
# MEASURE_S seconds (default 12). Wine's server process works for the
# program (waits, sections, events): its CPU over the same window is
# reported beside. Variants, interleaved in each of ROUNDS rounds (default 3):
#   linux          the native receiver (libavcodec)
#   wine-mf        Media Foundation (the Windows default)
#   wine-ffmpeg    libavcodec built for Windows    (QUILLONEX_DECODERS=ffmpeg)
#   wine-openh264  OpenH264 only                   (QUILLONEX_DECODERS=none)
# Prints each run and then the medians, with the ratio to linux.
# Usage: [ROUNDS=N] [MEASURE_S=S] [WARM_S=S] [SIZE=WxH] wine_cli_cpu.sh NATIVE_BUILD_DIR WINDOWS_BUILD_DIR
set -euo pipefail
native=$1 windows=$2
rounds=${ROUNDS:-3} measure=${MEASURE_S:-12} warm=${WARM_S:-5} size=${SIZE:-1920x1080}
sim=$native/tools/phone_sim/quillonex_phone_sim
linux_cli=$native/tools/cli/quillonex_cli
wine_cli=$windows/tools/cli/quillonex_cli.exe
source "$(dirname "$0")/../tests/windows/wine_session.sh"
unset DISPLAY

ticks_per_second=$(getconf CLK_TCK)
cpu_ticks() { awk '{print $14 + $15}' "/proc/$1/stat" 2>/dev/null || echo 0; }
last_sequence() { grep -o '"frame_sequence":[0-9]*' "$work/cli.out" | tail -n 1 | cut -d: -f2; }

wine_start "$work/prefix" >/dev/null || { echo "Wine could not make its prefix" >&2; exit 1; }
wineserver -p  # kept alive between the runs
server_pid=$(pgrep -n wineserver)
passphrase="cpu bench"
printf '%s\n' "$passphrase" >"$work/passphrase"
chmod 600 "$work/passphrase"

# run VARIANT: prints "VARIANT ms_per_picture server_ms_per_picture pictures decoder"
run() {
  local variant=$1
  start_sim --size "$size" --fps 30 --bitrate 8000 --codec h264 --audio none --passphrase "$passphrase"
  local seconds=$((warm + measure + 3))
  local args=(--json --no-audio --seconds "$seconds" wifi "127.0.0.1:$port")
  case $variant in
    linux) "$linux_cli" "${args[@]}" --passphrase-file "$work/passphrase" >"$work/cli.out" 2>/dev/null & ;;
    wine-mf) wine "$wine_cli" "${args[@]}" --passphrase-file "Z:$work/passphrase" >"$work/cli.out" 2>/dev/null & ;;
    wine-ffmpeg) QUILLONEX_DECODERS=ffmpeg wine "$wine_cli" "${args[@]}" --passphrase-file "Z:$work/passphrase" \
                   >"$work/cli.out" 2>/dev/null & ;;
    wine-openh264) QUILLONEX_DECODERS=none wine "$wine_cli" "${args[@]}" --passphrase-file "Z:$work/passphrase" \
                     >"$work/cli.out" 2>/dev/null & ;;
  esac
  cli_pid=$!
  sleep "$warm"
  local pid=$cli_pid
  [ "$variant" = linux ] || pid=$(pgrep -n -f 'quillonex_cli.exe' || echo "$cli_pid")
  local a b s1 s2 f1 f2
  a=$(cpu_ticks "$pid"); s1=$(cpu_ticks "$server_pid"); f1=$(last_sequence)
  sleep "$measure"
  b=$(cpu_ticks "$pid"); s2=$(cpu_ticks "$server_pid"); f2=$(last_sequence)
  wait "$cli_pid" 2>/dev/null || true
  cli_pid=
  kill "$sim_pid" 2>/dev/null; wait "$sim_pid" 2>/dev/null || true
  sim_pid=
  local decoder
  decoder=$(grep -o '"decoder":"[^"]*"' "$work/cli.out" | tail -n 1 | cut -d'"' -f4)
  awk -v v="$variant" -v a="$a" -v b="$b" -v s1="$s1" -v s2="$s2" -v f1="${f1:-0}" -v f2="${f2:-0}" \
      -v t="$ticks_per_second" -v d="$decoder" 'BEGIN {
        n = f2 - f1; if (n <= 0) n = 1
        server = (v == "linux") ? 0 : (s2 - s1) / t * 1000 / n
        printf "%s %.2f %.2f %d %s\n", v, (b - a) / t * 1000 / n, server, f2 - f1, d }'
}

variants=(linux wine-mf wine-ffmpeg wine-openh264)
for round in $(seq "$rounds"); do
  for variant in "${variants[@]}"; do
    run "$variant" | tee -a "$work/runs.txt" | sed "s/^/round $round: /"
  done
done
echo "== medians over $rounds rounds ($size, 30 fps, $measure s each): cli ms/picture, wineserver ms/picture, ratio to linux"
awk '
  { cpu[$1] = cpu[$1] " " $2; server[$1] = server[$1] " " $3 }
  function median(list,   values, n, i, j, x) {
    n = split(list, values, " ")
    for (i = 2; i <= n; i++) { x = values[i]; for (j = i - 1; j >= 1 && values[j] > x; j--) values[j + 1] = values[j]; values[j + 1] = x }
    return n % 2 ? values[(n + 1) / 2] : (values[n / 2] + values[n / 2 + 1]) / 2
  }
  END {
    base = median(cpu["linux"])
    split("linux wine-mf wine-ffmpeg wine-openh264", order, " ")
    for (k = 1; k <= 4; k++) { v = order[k]; if (!(v in cpu)) continue
      m = median(cpu[v]); printf "%-14s %6.2f ms  server %5.2f ms  x%.2f\n", v, m, median(server[v]), (base > 0 ? m / base : 0) }
  }' "$work/runs.txt"
