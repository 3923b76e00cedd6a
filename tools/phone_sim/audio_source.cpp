/*
 * Generates the tone sample by sample. The constructor normalises the settings, and each call then
 * continues from the sample index the previous one left, so payloads have to be requested in
 * sequence from one object.
 */
#include "tools/phone_sim/audio_source.h"

#include <algorithm>
#include <cmath>
#include <numbers>

#include "protocol/frame.h"

namespace quillonex::phone_sim {
namespace {

void append_sample(ByteVector& out, double value) {
  // Clamping first keeps the scaled value within 16 bits: 1.0 gives 32767, stored as FF 7F, and
  // -1.0 gives -32767.
  const auto sample = static_cast<std::int16_t>(std::lround(std::clamp(value, -1.0, 1.0) * 32767.0));
  const auto bits = static_cast<std::uint16_t>(sample);
  out.push_back(static_cast<std::uint8_t>(bits & 0xFF));
  out.push_back(static_cast<std::uint8_t>(bits >> 8));
}

}  // namespace

AudioSource::AudioSource(const AudioSourceSettings& settings) : settings_(settings) {
  settings_.channels = settings_.channels == 2 ? 2 : 1;
  // The rate is used as divisor and modulus below, so it must not be zero.
  settings_.sample_rate = std::max<std::uint32_t>(settings_.sample_rate, 1);
}

AudioPayload AudioSource::next_payload() {
  // Computed in 64 bits to avoid overflow. 48000 Hz and 20 ms give 960 samples, or 1920 bytes in
  // mono; very short settings still yield one sample.
  const std::uint64_t samples_per_channel = std::max<std::uint64_t>(1, std::uint64_t{settings_.sample_rate} * settings_.frame_ms / 1000);
  AudioPayload frame;
  frame.flags = settings_.channels == 2 ? AUDIO_STEREO_VALUE : 0;
  frame.payload.reserve(samples_per_channel * settings_.channels * 2);
  const double step = 2 * std::numbers::pi * settings_.frequency_hz / settings_.sample_rate;
  for (std::uint64_t i = 0; i < samples_per_channel; ++i, ++sample_index_) {
    // The index wraps once a second, so the phase keeps its precision over long
    // runs (exact for whole-number frequencies).
    const double phase = step * static_cast<double>(sample_index_ % settings_.sample_rate);
    append_sample(frame.payload, settings_.amplitude * std::sin(phase));
    // A factor of 1.5 is the fifth: 440 Hz on the left, 660 Hz on the right.
    if (settings_.channels == 2) append_sample(frame.payload, settings_.amplitude * std::sin(phase * 1.5));
  }
  return frame;
}

}  // namespace quillonex::phone_sim
