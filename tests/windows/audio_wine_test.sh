#!/usr/bin/env bash
# Sound under Wine: quillonex_cli.exe receives the phone simulator's
# microphone and plays it through WASAPI (SDL's Windows audio driver) into
# ALSA's null device, with no error; with no usable device the session goes
# on silently, pictures included, and the log says why there is no sound.
# Usage: audio_wine_test.sh quillonex_cli.exe quillonex_phone_sim wineprefix
set -euo pipefail
cli=$1 sim=$2 prefix=$3
source "$(dirname "$0")/wine_session.sh"
unset DISPLAY

start_sim --size 320x240 --fps 30 --codec h264 --audio stereo --no-e2ee

# One session of a few seconds with sound on; fails unless it streamed.
session() {
  local status=0
  wine_program "$cli" --json --seconds 8 wifi "127.0.0.1:$port" >"$work/cli.out" 2>"$work/cli.err" || status=$?
  [ "$status" -eq 0 ] || fail "$1: quillonex_cli.exe exited with $status"
  grep -q '"type":"stats".*"frame_sequence":[1-9]' "$work/cli.out" || fail "$1: no pictures"
}

wine_start "$prefix" || fail "Wine could not make its prefix"
session "null device"
grep -q "Audio output: " "$work/cli.err" || fail "null device: the output never opened"
if grep -E "Audio output unavailable|Audio stream error" "$work/cli.err"; then fail "null device: audio errors"; fi
wine_stop

# No device: ALSA's default names a sound card that does not exist.
wine_start "$prefix-nodevice" || fail "Wine could not make its second prefix"
printf 'pcm.!default { type hw card 31 }\nctl.!default { type hw card 31 }\n' >"$HOME/.asoundrc"
cp "$work/cli.err" "$work/null.err"
session "no device"
grep -q "Audio output unavailable" "$work/cli.err" || fail "no device: the log does not say why there is no sound"
if grep -q "Audio output: " "$work/cli.err"; then fail "no device: an output claims to be open"; fi
echo "audio_wine_test: passed"; grep -h "Audio output" "$work"/*.err 2>/dev/null || true
