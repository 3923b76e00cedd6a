# A private PipeWire session for one test, sourced right after
# `set -euo pipefail` with the script's own arguments in place:
#   - exits 77 (skipped, with the reason) when a tool it needs is missing;
#   - the script runs again inside a bus of its own (dbus-run-session), with
#     HOME, XDG_RUNTIME_DIR and the XDG folders in $work, a temporary folder
#     made before the bus starts (so that what the bus starts, the portal's
#     permission store say, writes there and never into the real HOME) and
#     removed when the bus is gone; with `pipewire_session_display=1` set
#     before sourcing, under a virtual display of its own too (xvfb-run);
#   - start_pipewire: starts pipewire and wireplumber there and waits until
#     the daemon answers (exits 77 when it cannot start here);
#   - fail <message>: prints it with the logs of $work/*.log and exits 1;
#   - wait_for <seconds> <command...>: polls until the command succeeds;
#   - node_exists NAME: whether a node of that node.name is in the graph.
# At exit every process started through `started PID` is ended.
for tool in dbus-run-session pipewire wireplumber pw-cli pw-record gst-launch-1.0; do
  if ! command -v "$tool" >/dev/null; then
    echo "$(basename "$0" .sh): skipped: $tool is not installed (scripts/install-deps.sh installs it)"
    exit 77
  fi
done
if [ -z "${QUILLONEX_PIPEWIRE_TEST_WORK:-}" ]; then
  if [ -n "${pipewire_session_display:-}" ] && ! command -v xvfb-run >/dev/null; then
    echo "$(basename "$0" .sh): skipped: xvfb-run is not installed (scripts/install-deps.sh installs it)"
    exit 77
  fi
  work=$(mktemp -d)
  chmod 700 "$work"
  export QUILLONEX_PIPEWIRE_TEST_WORK=$work XDG_RUNTIME_DIR=$work/runtime HOME=$work/home
  export XDG_CONFIG_HOME=$work/home/.config XDG_DATA_HOME=$work/home/.local/share XDG_CACHE_HOME=$work/home/.cache
  mkdir -m 700 -p "$XDG_RUNTIME_DIR" "$HOME"
  unset PIPEWIRE_REMOTE PIPEWIRE_RUNTIME_DIR DBUS_SESSION_BUS_ADDRESS
  session=(dbus-run-session -- bash "$0" "$@")
  [ -n "${pipewire_session_display:-}" ] && session=(xvfb-run -a -s "-screen 0 1600x900x24" "${session[@]}")
  status=0
  "${session[@]}" || status=$?
  rm -rf "$work"
  exit $status
fi

work=$QUILLONEX_PIPEWIRE_TEST_WORK
# No sound card, camera or Bluetooth is looked for; GStreamer keeps its
# plugin registry in $work.
export GST_REGISTRY=$work/gst-registry.bin
started_pids=()
started() { started_pids+=("$1"); }
cleanup() {
  local p
  for p in "${started_pids[@]}"; do kill "$p" 2>/dev/null || true; done
  for p in "${started_pids[@]}"; do wait "$p" 2>/dev/null || true; done
}
trap cleanup EXIT
fail() {
  echo "$(basename "$0" .sh): $*" >&2
  local log
  for log in "$work"/*.log; do
    [ -f "$log" ] && sed "s|^|  $(basename "$log" .log): |" "$log" | tail -40 >&2
  done
  exit 1
}
wait_for() {
  local deadline=$((SECONDS + $1)); shift
  until "$@"; do
    [ $SECONDS -lt $deadline ] || return 1
    sleep 0.2
  done
}
node_exists() { pw-cli ls Node 2>/dev/null | grep -q "node.name = \"$1\""; }
nodes_gone() { ! pw-cli ls Node 2>/dev/null | grep -q 'node.name = "harbinova-'; }

# capture NAME FORMAT COUNT [FIELDS]: COUNT pictures of the camera as PNGs
# in $work/NAME/, asked for with the caps fields FIELDS too ("framerate=15/1")
capture() {
  local name=$1 format=$2 count=$3
  mkdir -p "$work/$name"
  # The camera's YUV is BT.601; Debian 12's GStreamer would take BT.709 for
  # pictures over 576 rows unless told (it passes no colorimetry on).
  local caps="video/x-raw,format=$format${4:+,$4}"
  case $format in I420|NV12) caps+=",colorimetry=bt601" ;; esac
  timeout 30 gst-launch-1.0 -q pipewiresrc target-object=harbinova-camera num-buffers="$count" \
    ! "$caps" ! videoconvert ! video/x-raw,format=RGB ! pngenc \
    ! multifilesink sync=false location="$work/$name/%04d.png" >>"$work/gst.log" 2>&1
}
# record NAME SECONDS: the microphone into $work/NAME.wav
record() {
  timeout -s INT "$2" pw-record --target harbinova-microphone --rate 48000 --channels 2 --format s16 \
    "$work/$1.wav" >>"$work/pw-record.log" 2>&1 || true
}
session_manager_ready() { pw-cli ls Metadata 2>/dev/null | grep -q 'metadata.name = "default"'; }

start_pipewire() {
  pipewire >"$work/pipewire.log" 2>&1 &
  started $!
  if ! wait_for 10 test -S "$XDG_RUNTIME_DIR/pipewire-0"; then
    echo "$(basename "$0" .sh): skipped: the PipeWire daemon does not start here"
    sed 's/^/  pipewire: /' "$work/pipewire.log" | tail -20
    exit 77
  fi
  wireplumber >"$work/wireplumber.log" 2>&1 &
  started $!
  wait_for 15 session_manager_ready || fail "wireplumber did not come up"
}
