// AudioSource: the phone simulator's microphone. Produces a continuous sine
// tone as signed 16-bit little-endian PCM, one payload per call, mono or two
// interleaved channels (the right channel a fifth above the left, so the two
// can be told apart). Owned and used by one simulated session's task.
#pragma once

#include <cstdint>

#include "base/bytes.h"

namespace quillonex::phone_sim {

struct AudioSourceSettings {
  std::uint32_t sample_rate = 48000;  // must match the capabilities' audio_sample_rate
  std::uint32_t channels = 1;         // 1 or 2
  std::uint32_t frame_ms = 20;        // duration of one payload
  double frequency_hz = 440.0;
  double amplitude = 0.25;  // of full scale
};

// One AudioFrame to send: its header flags (channel field) and payload.
struct AudioPayload {
  std::uint16_t flags = 0;
  ByteVector payload;
};

class AudioSource {
 public:
  explicit AudioSource(const AudioSourceSettings& settings);
  // The next frame_ms of the tone, continuing the phase of the previous payload.
  AudioPayload next_payload();
  const AudioSourceSettings& settings() const { return settings_; }

 private:
  AudioSourceSettings settings_;
  std::uint64_t sample_index_ = 0;
};

}  // namespace quillonex::phone_sim
