# What the tests of the USB link with the real Android debug bridge tool
# share, sourced after `set -u` with sim_bin, cli_bin and fake_device set:
#
#   pc: adb server, quillonex_cli       phone: fake_adb_device.py, the simulator
#   10.98.0.1  ------------ veth ------------ 10.98.0.2
#
#   - the skip (exit 77) without root, `ip netns`, adb or python3;
#   - $work (removed at exit) with $HOME inside it, where the tool's server
#     keeps its keys; PATH finds only the tool and the system's programs;
#   - adb_netns_up: both namespaces and the link between them;
#   - start_sim NAME [ARGS...]: the simulator on the phone's own loopback,
#     port 7878, as "Sim Phone", its output in $work/NAME.out and NAME.err;
#     $sim_pid; it returns once it listens;
#   - start_fake_device ADDRESS NAME [ARGS...]: a fake phone the tool's
#     server can connect to, its log in $work/NAME.log; $device_pid; it
#     returns once it listens;
#   - check NAME COMMAND..., wait_for FILE TEXT, pc, adb, cli (quillonex_cli
#     in the PC namespace with this test's own section and event);
#   - finish_adb_netns LOGS...: stops the tool's server, checks that no process
#     is left in either namespace, and on failures shows the logs' ends and
#     exits 1.
# At exit every process of both namespaces is ended and the namespaces go.
if [ "$(id -u)" != 0 ] || ! ip netns add "qxprobe$$" 2>/dev/null; then
  echo "SKIPPED: needs root and network namespaces"; exit 77
fi
ip netns del "qxprobe$$"
adb_bin=$(command -v adb) || { echo "SKIPPED: adb is not installed (Debian package adb)"; exit 77; }
python=$(command -v python3) || { echo "SKIPPED: python3 is not installed"; exit 77; }

ns_pc="qx$$pc" ns_phone="qx$$ph"
work=$(mktemp -d)
export HOME="$work/home" PATH="${adb_bin%/*}:/usr/bin:/bin"
unset ANDROID_HOME ANDROID_SDK_ROOT ADB_SERVER_SOCKET ANDROID_ADB_SERVER_PORT
mkdir -p "$HOME"
section="QxAdbSect_$$" event="QxAdbEvt_$$"

stop_all() {
  [ -e "/run/netns/$ns_pc" ] && ip netns exec "$ns_pc" "$adb_bin" kill-server >/dev/null 2>&1
  for pid in $(jobs -p); do kill "$pid" 2>/dev/null; done
  wait 2>/dev/null
}
cleanup() {
  stop_all
  for ns in "$ns_pc" "$ns_phone"; do
    for pid in $(ip netns pids "$ns" 2>/dev/null); do kill -9 "$pid" 2>/dev/null; done
    ip netns del "$ns" 2>/dev/null
  done
  rm -f "/dev/shm/$section" "/dev/shm/$event" "/dev/shm/sem.$event"
  rm -rf "$work"
}
trap cleanup EXIT

failures=0
check() {  # check NAME COMMAND...
  local name=$1; shift
  if "$@"; then echo "ok $name"; else echo "FAIL $name"; failures=$((failures + 1)); fi
}
wait_for() {  # wait_for FILE TEXT: up to 20 s
  for _ in $(seq 200); do grep -q "$2" "$1" 2>/dev/null && return 0; sleep 0.1; done
  echo "timed out waiting for '$2' in ${1##*/}"; return 1
}
pc() { ip netns exec "$ns_pc" "$@"; }
adb() { pc "$adb_bin" "$@"; }
cli() { pc "$cli_bin" --json --no-audio --section "$section" --event "$event" "$@"; }

adb_netns_up() {
  ip netns add "$ns_pc"; ip netns add "$ns_phone"
  ip link add qa0 netns "$ns_pc" type veth peer name qb0 netns "$ns_phone"
  ip -n "$ns_pc" addr add 10.98.0.1/24 dev qa0; ip -n "$ns_phone" addr add 10.98.0.2/24 dev qb0
  for ns in "$ns_pc" "$ns_phone"; do ip -n "$ns" link set lo up; done
  ip -n "$ns_pc" link set qa0 up; ip -n "$ns_phone" link set qb0 up
}

start_sim() {  # start_sim NAME [ARGS...]
  local name=$1; shift
  ip netns exec "$ns_phone" "$sim_bin" --port 7878 --bind 127.0.0.1 --name "Sim Phone" --size 320x240 --audio none \
    "$@" >"$work/$name.out" 2>"$work/$name.err" &
  sim_pid=$!
  wait_for "$work/$name.out" "listening on port 7878"
}

start_fake_device() {  # start_fake_device ADDRESS NAME [ARGS...]
  local address=$1 name=$2; shift 2
  ip netns exec "$ns_phone" "$python" "$fake_device" --listen "$address" "$@" >"$work/$name.log" 2>&1 &
  device_pid=$!
  wait_for "$work/$name.log" "listening on $address"
}

finish_adb_netns() {  # finish_adb_netns LOGS... (names in $work)
  adb kill-server >/dev/null 2>&1
  for _ in $(seq 50); do [ -z "$(ip netns pids "$ns_pc")" ] && break; sleep 0.1; done
  check "nothing keeps running in the PC namespace" [ -z "$(ip netns pids "$ns_pc")" ]
  stop_all
  check "nothing keeps running in the phone namespace" [ -z "$(ip netns pids "$ns_phone")" ]
  if [ $failures != 0 ]; then
    for log in "$@"; do
      echo "== $log"; grep -v "\"type\":\"stats\"" "$work/$log" | tail -n 8
    done
    exit 1
  fi
}
