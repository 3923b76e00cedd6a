#!/usr/bin/env bash
# The desktop receiver's window on a virtual display: it opens with its
# title, size and minimum size, a second start exits 0 and leaves the first
# running, a screenshot shows the dark window, and SIGTERM closes it cleanly.
# Usage: window_test.sh path/to/quillonex_desktop
set -euo pipefail
desktop=$1
# A single-instance claim of this run's own (platform/posix/test_instance.h).
export QUILLONEX_TEST_INSTANCE=${QUILLONEX_TEST_INSTANCE:-window$$}
if [ -z "${QUILLONEX_WINDOW_TEST_INNER:-}" ]; then
  export QUILLONEX_WINDOW_TEST_INNER=1
  exec xvfb-run -a -s "-screen 0 1600x900x24" bash "$0" "$@"
fi

work=$(mktemp -d)
source "$(dirname "$0")/own_adb_server.sh"
trap '[ -n "${pid:-}" ] && kill "$pid" 2>/dev/null; stop_own_adb_server; rm -rf "$work"' EXIT
# A HOME of its own, removed with $work (the audio client writes there).
export HOME=$work/home
unset XDG_CACHE_HOME XDG_CONFIG_HOME XDG_DATA_HOME XDG_STATE_HOME
mkdir -p "$HOME"
fail() { echo "window_test: $*" >&2; exit 1; }

"$desktop" 2>"$work/first.log" &
pid=$!
window=$(timeout 20 xdotool search --sync --name '^Harbinova$' | head -n 1) || fail "no window titled Harbinova"

geometry=$(xdotool getwindowgeometry "$window" | awk '/Geometry/ {print $2}')
[ "$geometry" = "1280x740" ] || fail "window is $geometry, expected 1280x740"
xprop -id "$window" WM_NORMAL_HINTS | grep -q "minimum size: 880 by 540" ||
  fail "minimum size hint is not 880 x 540: $(xprop -id "$window" WM_NORMAL_HINTS)"

# A second start hands over to the first and exits with success.
timeout 10 "$desktop" 2>"$work/second.log" || fail "second start exited with $?"
[ ! -s "$work/second.log" ] || fail "second start wrote: $(cat "$work/second.log")"
kill -0 "$pid" || fail "the first instance ended when the second started"

# The screenshot of the window is the dark theme, not black and not empty.
sleep 0.5
import -window root "$work/screen.png"
read -r x y < <(xdotool getwindowgeometry "$window" | awk '/Position/ {split($2, p, ","); print p[1], p[2]}')
mean=$(convert "$work/screen.png" -crop "1280x700+$x+$((y + 40))" -format '%[fx:mean]' info:)
awk -v m="$mean" 'BEGIN { exit !(m > 0.01 && m < 0.2) }' || fail "window body brightness $mean is not the dark theme"

kill -TERM "$pid"
wait "$pid" || fail "first instance exited with $? on SIGTERM"
pid=
grep -q "window open" "$work/first.log" || fail "no start-up log line: $(cat "$work/first.log")"
echo "window_test: passed"
