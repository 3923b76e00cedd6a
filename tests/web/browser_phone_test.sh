#!/usr/bin/env bash
# A real browser as the phone (browser_phone.mjs), in a private PipeWire
# session so that the receiver's camera and microphone can be read by
# GStreamer and pw-record. Skipped (77) where a tool is missing.
# Usage: browser_phone_test.sh chromium|firefox QUILLONEX_CLI WAV_TONE_CHECK
set -euo pipefail
engine=$1 cli=$2 wav_check=$3
browser=$([ "$engine" = chromium ] && echo chromium || echo "firefox-esr pipewire-pulse")
for tool in node ffmpeg openssl $browser; do
  if ! command -v "$tool" >/dev/null; then
    echo "$(basename "$0" .sh): skipped: $tool is not installed (scripts/install-deps.sh installs it)"
    exit 77
  fi
done
source "$(dirname "$0")/../pipewire/pipewire_session_lib.sh"
start_pipewire
# Firefox plays (and so runs its audio graph, the microphone's worklet
# included) only with an output: PipeWire's PulseAudio server and a sink
# that goes nowhere.
if [ "$engine" = firefox ]; then
  pipewire-pulse >"$work/pipewire-pulse.log" 2>&1 &
  started $!
  pw-cli create-node adapter '{ factory.name=support.null-audio-sink node.name=qx-null-sink media.class=Audio/Sink object.linger=true audio.position=[FL FR] }' >>"$work/pw-cli.log" 2>&1 || true
fi
# Keep the pictures the test took where the build can show them.
shots=${QUILLONEX_WEB_SCREENSHOTS:-}
node --experimental-websocket --no-warnings "$(dirname "$0")/browser_phone.mjs" "$engine" "$cli" "$wav_check" "$work" \
  || fail "the $engine phone failed (receiver log: $(tail -20 "$work/receiver.log" 2>/dev/null))"
if [ -n "$shots" ]; then cp "$work/$engine"-*.png "$shots"/ 2>/dev/null || true; fi
