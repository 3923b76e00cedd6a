#!/usr/bin/env bash
# The PipeWire camera as a user's programs read it, told nothing about its
# colours or rate: Debian's chromium (its PipeWire camera switched on) and
# firefox-esr (media.webrtc.camera.allow-pipewire) through the Camera portal
# (xdg-desktop-portal with its GTK backend, the camera permission granted in
# the portal's permission store beforehand, as after the user's one "Turn On
# Camera?" answer), and GStreamer's default conversion. A page takes the
# camera with frameRate {min: 15} and {exact: 30}, counts its pictures for
# two seconds and draws one (browser/camera_page.*): the camera is listed as
# "Harbinova", both constraints are met at 25 pictures a second or more, and
# the picture is the phone's (PSNR against the simulator's pattern). The
# pictures per second through a call between two peer connections of the
# page are printed.
# Everything runs in a private session under a virtual display.
# Usage: pipewire_browser_test.sh FEED PNG_MATCH
set -euo pipefail
feed=$1 png_match=$2
page_dir=$(cd "$(dirname "$0")/browser" && pwd)
portal=/usr/libexec/xdg-desktop-portal
for tool in chromium firefox-esr node gdbus "$portal" /usr/libexec/xdg-desktop-portal-gtk; do
  if ! command -v "$tool" >/dev/null; then
    echo "pipewire_browser_test: skipped: $tool is not installed (scripts/install-deps.sh installs it)"
    exit 77
  fi
done
pipewire_session_display=1
source "$(dirname "$0")/pipewire_session_lib.sh"
readonly kMinPsnr=35 kMinFps=25
start_pipewire
if command -v pipewire-pulse >/dev/null; then
  pipewire-pulse >"$work/pipewire-pulse.log" 2>&1 &
  started $!
fi

# The phone's pictures, 1280x720 at 30 per second: an HD size, where a
# client guessing colours would guess BT.709.
mkfifo "$work/commands"
"$feed" <"$work/commands" >"$work/feed.out" 2>"$work/feed.log" &
started $!
exec 3>"$work/commands"
echo "size 1280x720" >&3
wait_for 10 grep -q "status ready" "$work/feed.out" || fail "the camera never became ready"

# The user's earlier "yes" to programs outside a sandbox (app id "").
gdbus call --session --dest org.freedesktop.impl.portal.PermissionStore \
  --object-path /org/freedesktop/impl/portal/PermissionStore \
  --method org.freedesktop.impl.portal.PermissionStore.SetPermission devices true camera '' "['yes']" \
  >"$work/permission.log" 2>&1 || fail "the camera permission could not be stored: $(cat "$work/permission.log")"
XDG_CURRENT_DESKTOP=GNOME "$portal" >"$work/portal.log" 2>&1 &
started $!
wait_for 10 gdbus introspect --session --dest org.freedesktop.portal.Desktop \
  --object-path /org/freedesktop/portal/desktop >/dev/null 2>&1 || fail "the portal did not start"

node "$page_dir/camera_page_server.mjs" "$page_dir" "$work/result" >"$work/page.log" 2>&1 &
started $!
wait_for 10 grep -q "listening on port" "$work/page.log" || fail "the page's listener did not start"
page="http://127.0.0.1:$(grep -o '[0-9]*$' "$work/page.log" | head -1)/camera_page.html"

# browse NAME COMMAND...: the page in a browser until it has sent its
# result, judged into $work/NAME.txt.
browse() {
  local name=$1; shift
  rm -f "$work/result.json" "$work/result.png"
  "$@" >"$work/$name.log" 2>&1 &
  local browser=$!
  started $browser
  wait_for 90 test -s "$work/result.json" || fail "$name sent no result"
  import -window root "$work/$name-screen.png" 2>/dev/null || true
  kill "$browser" 2>/dev/null || true
  wait "$browser" 2>/dev/null || true
  cp "$work/result.json" "$work/$name.json"
  node -e '
    const [file, minFps] = process.argv.slice(1);
    const result = JSON.parse(require("fs").readFileSync(file));
    if (result.error) { console.log(`error ${result.error}`); process.exit(1); }
    const cameras = result.cameras.map((c) => c.label);
    if (!cameras.includes("Harbinova")) { console.log(`cameras ${JSON.stringify(cameras)}`); process.exit(1); }
    const rates = result.takes.map((t) => `${JSON.stringify(t.constraint)} ${t.fps.toFixed(1)} fps (settings ${t.settings.frameRate})`);
    const again = result.asked_again ? " (the camera found on the second request)" : "";
    console.log(`${rates.join(", ")}; call ${result.call_fps.toFixed(1)} fps${again}`);
    process.exit(result.takes.every((t) => t.fps >= Number(minFps)) ? 0 : 1);
  ' "$work/$name.json" "$kMinFps" >"$work/$name.txt" || fail "$name: $(cat "$work/$name.txt")"
  "$png_match" "$work/result.png" 1280 720 "$kMinPsnr" >"$work/$name-match.txt" ||
    fail "$name's picture: $(cat "$work/$name-match.txt")"
  echo "$name: $(cat "$work/$name.txt"); picture $(cat "$work/$name-match.txt")"
}

# ---- Chromium ------------------------------------------------------------------------
chromium_flags=(--user-data-dir="$work/chromium" --no-first-run --no-default-browser-check --disable-gpu
                --enable-features=WebRtcPipeWireCamera --use-fake-ui-for-media-stream --allow-loopback-in-peer-connection --window-size=1400,800)
[ "$(id -u)" = 0 ] && chromium_flags+=(--no-sandbox)
browse chromium chromium "${chromium_flags[@]}" "$page"

# ---- Firefox -------------------------------------------------------------------------
profile=$work/firefox
mkdir -p "$profile"
cat >"$profile/user.js" <<PREFS
user_pref("media.webrtc.camera.allow-pipewire", true);
user_pref("media.navigator.permission.disabled", true);
user_pref("media.peerconnection.ice.loopback", true);
user_pref("browser.shell.checkDefaultBrowser", false);
user_pref("datareporting.policy.dataSubmissionEnabled", false);
user_pref("browser.aboutwelcome.enabled", false);
PREFS
browse firefox firefox-esr --no-remote --profile "$profile" "$page"

# ---- GStreamer's default conversion ------------------------------------------------------
mkdir -p "$work/gst"
timeout 30 gst-launch-1.0 -q pipewiresrc target-object=harbinova-camera num-buffers=5 ! videoconvert ! pngenc \
  ! multifilesink sync=false location="$work/gst/%d.png" >"$work/gst.log" 2>&1 || fail "pipewiresrc read nothing"
"$png_match" "$work/gst/4.png" 1280 720 "$kMinPsnr" >"$work/gst-match.txt" ||
  fail "GStreamer's picture: $(cat "$work/gst-match.txt")"
echo "gstreamer: picture $(cat "$work/gst-match.txt")"
echo "pipewire_browser_test: ok"
