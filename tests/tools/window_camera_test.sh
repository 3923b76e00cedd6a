#!/usr/bin/env bash
# The camera controls, toolbar and snapshots driven by pointer alone on a
# virtual display, against the phone simulator: with no phone the toolbar
# does nothing; connected, Focus "Manual" and Exposure "Manual" reach the
# phone (its log shows each command it applied); Rotate asks for 90 degrees
# and the section's picture turns; Flip asks for the mirror; Snapshot writes
# $HOME/Pictures/Harbinova/Harbinova_<seconds>.jpg of the section's picture
# (its size, quality 75, at least 30 dB PSNR against it); Hide Preview shows
# the red Show Preview button in the middle of the picture area, and the
# window then draws about once a second.
# Usage: window_camera_test.sh quillonex_desktop quillonex_phone_sim shared_frame_probe
# Set QUILLONEX_TEST_SHOTS to a folder to keep the screenshots.
set -euo pipefail
desktop=$1 sim=$2 probe=$3
source "$(dirname "$0")/window_test_lib.sh"
dump_on_failure() {
  if [ -n "${QUILLONEX_TEST_SHOTS:-}" ]; then
    import -window root "$QUILLONEX_TEST_SHOTS/failure.png" 2>/dev/null
    cp "$work"/*.log "$QUILLONEX_TEST_SHOTS/" 2>/dev/null
  fi
  [ -f "$work/sim.log" ] && grep -v "received \|sent " "$work/sim.log" | sed 's/^/  sim: /' >&2
}

# Snapshots land in the test's own HOME (window_test_lib.sh).
pictures=$HOME/Pictures/Harbinova

# One picture a second: a snapshot and a read of the section a moment later
# see the same picture.
"$sim" --port 0 --size 640x360 --fps 1 >"$work/sim.log" 2>&1 &
sim_pid=$!
wait_for 20 grep -q "listening on port" "$work/sim.log" || fail "the simulator did not start: $(cat "$work/sim.log")"
port=$(grep -o "listening on port [0-9]*" "$work/sim.log" | awk '{print $4}')

# Debug level for the frame loop's report of how often it drew.
start_window QUILLONEX_LOG="quillonex_desktop=debug,quillonex_transport=info"

click_settle=0.6
probe_ppm="$work/section.ppm"
applied() { grep -q "command {\"cmd\":\"$1\".*$2" "$work/sim.log"; }

# Where the controls are at 1280 x 740: the central panel is 845 px wide, its
# toolbar strip 688..740, the wide toolbar row centred in it; the settings
# panel's tabs and section headers on the right.
toolbar_y=714
rotate_x=551 flip_x=458 snapshot_x=666
optics_tab_x=1061 tabs_y=87
first_header_y=136 second_header_y=190

# ---- no phone: the toolbar is disabled ----
move 640 400
shot idle
click $snapshot_x $toolbar_y
click $rotate_x $toolbar_y
sleep 1
[ ! -e "$pictures" ] || fail "a snapshot was saved with no phone connected"
grep -q "snapshot" "$work/desktop.log" && fail "the snapshot button acted with no phone connected"

# ---- connect (Connect, address, port, Start) and close the Performance Tip ----
click 203 27
start_wifi_from_dialog 127.0.0.1 "$port"
wait_for 30 probe_reads "^picture 640 360" || fail "no picture in the shared section: $(cat "$work/probe.txt")"
sleep 1
click 800 435
sleep 1

# ---- Focus "Manual" and Exposure "Manual" reach the phone ----
click $optics_tab_x $tabs_y
click 1000 $first_header_y          # Focus Distance
shot focus_open
click 1109 194                      # its "Manual"
wait_for 10 applied set_focus_mode '"mode":"manual"' || fail "the phone got no manual focus mode"
click 1000 $first_header_y          # close Focus Distance
click 1000 $second_header_y         # Exposure
shot exposure_open
click 1014 247                      # its "Manual"
wait_for 10 applied set_exposure_mode '"mode":"manual"' || fail "the phone got no manual exposure mode"
shot optics_manual

# ---- Rotate turns the section's picture; Flip asks for the mirror ----
click $rotate_x $toolbar_y
wait_for 10 applied set_transform '"rotation_deg":90' || fail "the phone was not asked for rotation_deg 90"
wait_for 10 probe_reads "^picture 360 640" || fail "the section's picture did not turn: $(cat "$work/probe.txt")"
click $flip_x $toolbar_y
wait_for 10 applied set_transform '"mirror_horizontal":true' || fail "the phone was not asked to mirror"
shot rotated

# ---- Snapshot: a JPEG of the section's picture ----
# The section is read just before and just after the click; the snapshot is
# of one of those two pictures (one a second are published).
psnr_against() { compare -metric PSNR "$saved" "$1" null: 2>&1 | awk '{print $1}' || true; }
at_least_30() { awk -v p="$1" 'BEGIN { exit !(p + 0 >= 30) }'; }
move $snapshot_x $toolbar_y
saved= psnr=
for attempt in 1 2 3; do
  probe_reads "^picture" || fail "no picture before the snapshot"
  cp "$work/section.ppm" "$work/before.ppm"
  count=$( (find "$pictures" -name 'Harbinova_*.jpg' 2>/dev/null || true) | wc -l)
  xdotool click 1
  wait_for 10 bash -c "[ \$(find '$pictures' -name 'Harbinova_*.jpg' 2>/dev/null | wc -l) -gt $count ] || \
                       [ \$(find '$pictures' -newer '$work/before.ppm' -name 'Harbinova_*.jpg' 2>/dev/null | wc -l) -gt 0 ]" ||
    fail "no Harbinova_<seconds>.jpg in $pictures: $(ls -la "$pictures" 2>&1)"
  probe_reads "^picture" || fail "no picture after the snapshot"
  saved=$(ls -t "$pictures"/Harbinova_*.jpg | head -n 1)
  psnr=$(psnr_against "$work/before.ppm")
  at_least_30 "$psnr" && break
  psnr=$(psnr_against "$work/section.ppm")
  at_least_30 "$psnr" && break
  sleep 1.1  # a new second: a new file name
done
[[ "$(basename "$saved")" =~ ^Harbinova_[0-9]{10}\.jpg$ ]] || fail "unexpected snapshot name $(basename "$saved")"
grep -q "snapshot saved to $saved" "$work/desktop.log" || fail "no log line for the saved snapshot"
size=$(identify -format '%wx%h' "$saved")
[ "$size" = "360x640" ] || fail "the snapshot is $size, the section's picture 360x640"
quality=$(identify -format '%Q' "$saved")
[ "$quality" = 75 ] || fail "the snapshot's quality is $quality, expected 75"
at_least_30 "$psnr" || fail "the snapshot is $psnr dB from the section's picture"
move 640 400
shot snapshot_notice

# ---- Hide Preview: the red Show Preview button in the middle of the picture area ----
click 926 $tabs_y                   # the Camera tab
click 1000 $first_header_y          # Status
click 1000 374                      # Hide Preview
move 640 600
shot preview_hidden
expect_pixel 350 371 DC2626 "the Show Preview button (centre of the picture area)"
# The frame loop reports every 10 s; the second report after hiding covers
# hidden time only. Streaming it draws about 30 times a second; hidden, once
# a second (a few more right after the pointer moved).
reports() { grep -c "frame loop:" "$work/desktop.log" || true; }
hidden_from=$(reports)
wait_for 40 bash -c "[ \$(grep -c 'frame loop:' '$work/desktop.log') -ge $((hidden_from + 2)) ]" ||
  fail "no frame loop report after hiding the preview"
rate=$(grep "frame loop:" "$work/desktop.log" | tail -n 1 | awk '{for (i = 1; i <= NF; ++i) if ($i == "frames,") f = $(i - 1); print f / $(NF - 1)}')
awk -v r="$rate" 'BEGIN { exit !(r <= 2) }' || fail "with the preview hidden the window drew $rate frames a second"

kill "$pid"
wait "$pid" 2>/dev/null || true
pid=
echo "window_camera_test: passed (snapshot $(basename "$saved"), $psnr dB; $rate frames a second with the preview hidden)"
