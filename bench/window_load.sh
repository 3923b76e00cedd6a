#!/usr/bin/env bash
# Repaint rate and CPU of the window on a virtual display (Xvfb, Mesa's
# software OpenGL), against the headless receiver on the same stream:
#   1. idle window, 30 s: frames per second (the window's own debug report),
#      frames presented (the rest repeated the picture on screen) and CPU
#      share of one core; with BASELINE=path/to/an/older/quillonex_desktop
#      the older and this one are measured in turn, ROUNDS times (default
#      3), and the medians and their ratio are printed;
#   2. a phone simulator streaming H.264 at SIZE (default 1920x1080) and 30 fps,
#      connected from the Connect dialog by pointer and keyboard, preview shown:
#      CPU, frames and uploads per second over 20 s;
#   3. the same with the preview hidden;
#   4. quillonex_cli on the same simulator settings, 20 s: CPU.
# CPU is utime + stime of the process from /proc over the window of time.
# Software OpenGL draws on the CPU, so the window's figures include what a
# GPU would do. IDLE_ONLY=1 stops after step 1.
# Usage: [BASELINE=DESKTOP] [ROUNDS=N] [IDLE_ONLY=1] window_load.sh BUILD_DIR [SIZE]
set -euo pipefail
build=$1 size=${2:-1920x1080}
if [ -z "${QUILLONEX_BENCH_INNER:-}" ]; then
  export QUILLONEX_BENCH_INNER=1
  exec xvfb-run -a -s "-screen 0 1600x900x24" bash "$0" "$@"
fi
desktop=$build/desktop/quillonex_desktop sim=$build/tools/phone_sim/quillonex_phone_sim cli=$build/tools/cli/quillonex_cli
work=$(mktemp -d)
cleanup() { for p in ${pid:-} ${sim_pid:-} ${wm_pid:-} ${cli_pid:-}; do kill "$p" 2>/dev/null || true; done; rm -rf "$work"; }
trap cleanup EXIT
ticks=$(getconf CLK_TCK)
cpu_ticks() { awk '{print $14 + $15}' "/proc/$1/stat"; }
# cpu_share PID SECONDS: percent of one core used over the next SECONDS.
cpu_share() {
  local a b; a=$(cpu_ticks "$1"); sleep "$2"; b=$(cpu_ticks "$1")
  awk -v a="$a" -v b="$b" -v t="$ticks" -v s="$2" 'BEGIN { printf "%.2f", (b - a) / t / s * 100 }'
}
# The window's last frame-loop report: "frames uploads seconds".
last_report() { grep "frame loop:" "$work/desktop.log" | tail -n 1 | sed -E 's/.*frame loop: ([0-9]+) frames, ([0-9]+) uploads in ([0-9.]+) s/\1 \2 \3/'; }
per_second() { awk -v n="$1" -v s="$2" 'BEGIN { printf "%.2f", n / s }'; }
start_sim() {
  "$sim" --port 0 --size "$size" --fps 30 --codec h264 >"$work/sim.log" 2>&1 &
  sim_pid=$!
  for _ in $(seq 100); do grep -q "listening on port" "$work/sim.log" && break; sleep 0.1; done
  port=$(grep -o "listening on port [0-9]*" "$work/sim.log" | awk '{print $4}')
}

openbox >/dev/null 2>&1 &
wm_pid=$!
export QUILLONEX_LOG=quillonex_desktop=debug,quillonex_transport=info
# open_window PROGRAM: starts it, finds its window, parks the pointer.
open_window() {
  "$1" 2>"$work/desktop.log" &
  pid=$!
  window=$(timeout 20 xdotool search --sync --name '^Harbinova$' | head -n 1)
  eval "$(xdotool getwindowgeometry --shell "$window")"
  xdotool mousemove $((X + 640)) $((Y + 600))
}
close_window() { kill -TERM "$pid"; wait "$pid" || true; pid=; }
# idle_run PROGRAM: prints "CPU% frames/s presented-frames" of 30 idle seconds.
idle_run() {
  open_window "$1"
  sleep 12  # past the first report, which holds the start-up frames
  local cpu frames uploads seconds presented
  cpu=$(cpu_share "$pid" 30)
  read -r frames uploads seconds < <(last_report)
  close_window
  presented=$(grep -o "([0-9]* presented)" "$work/desktop.log" | tr -dc 0-9 || true)
  echo "$cpu $(per_second "$frames" "$seconds") ${presented:-all}"
}
median() { sort -g | awk '{ v[NR] = $1 } END { print (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2 }'; }

if [ -n "${BASELINE:-}" ]; then
  : >"$work/idle_base"; : >"$work/idle_new"
  for round in $(seq "${ROUNDS:-3}"); do
    read -r cpu fps presented < <(idle_run "$BASELINE")
    echo "idle round $round, baseline: CPU $cpu % of one core, $fps frames/s"
    echo "$cpu" >>"$work/idle_base"
    read -r cpu fps presented < <(idle_run "$desktop")
    echo "idle round $round, this build: CPU $cpu % of one core, $fps frames/s, $presented frames presented in its whole run"
    echo "$cpu" >>"$work/idle_new"
  done
  base=$(median <"$work/idle_base") new=$(median <"$work/idle_new")
  awk -v b="$base" -v n="$new" 'BEGIN { printf "idle median CPU: baseline %.2f %%, this build %.2f %%, ratio %.2f\n", b, n, (b > 0 ? n / b : 0) }'
else
  read -r idle_cpu fps presented < <(idle_run "$desktop")
  echo "idle: $fps frames/s, $presented frames presented in its whole run, CPU ${idle_cpu} % of one core over 30 s"
fi
[ -z "${IDLE_ONLY:-}" ] || exit 0

open_window "$desktop"
click() { xdotool mousemove $((X + $1)) $((Y + $2)); sleep 0.3; xdotool click 1; sleep 0.6; }
start_sim
click 203 27
click 257 176; xdotool key ctrl+a; xdotool type --delay 30 127.0.0.1
click 298 218; xdotool key ctrl+a; xdotool type --delay 30 "$port"
click 112 311
for _ in $(seq 100); do grep -q "session connected" "$work/desktop.log" && break; sleep 0.2; done
sleep 3
click 800 435                    # close the Performance Tip
xdotool mousemove $((X + 640)) $((Y + 650))
sleep 11
shown_cpu=$(cpu_share "$pid" 20)
read -r frames uploads seconds < <(last_report)
echo "streaming $size, preview shown: CPU ${shown_cpu} % of one core; $(per_second "$frames" "$seconds") frames/s, $(per_second "$uploads" "$seconds") uploads/s"
click 1049 136                   # open the Status section
click 1066 374                   # Hide Preview
xdotool mousemove $((X + 640)) $((Y + 650))
sleep 11
hidden_cpu=$(cpu_share "$pid" 20)
read -r frames uploads seconds < <(last_report)
echo "streaming $size, preview hidden: CPU ${hidden_cpu} % of one core; $(per_second "$frames" "$seconds") frames/s, $(per_second "$uploads" "$seconds") uploads/s"
kill -TERM "$pid"; wait "$pid" || true; pid=
kill "$sim_pid"; wait "$sim_pid" 2>/dev/null || true

start_sim
"$cli" --section "qlx_bench_$$" --event "qlx_bench_event_$$" wifi 127.0.0.1:"$port" >"$work/cli.log" 2>&1 &
cli_pid=$!
sleep 5
cli_cpu=$(cpu_share "$cli_pid" 20)
echo "quillonex_cli on the same stream: CPU ${cli_cpu} % of one core"
awk -v w="$shown_cpu" -v c="$cli_cpu" 'BEGIN { if (c > 0) printf "window with preview / cli: %.2f\n", w / c }'
