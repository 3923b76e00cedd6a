// MusicGenerator: one sample frame at a time, in the order of the steps
// below (time, notes, gain, pad, shimmer, bells, space, mix).
#include "desktop/testcam/music_generator.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <numbers>

#include "desktop/testcam/float_lanes.h"

namespace quillonex::desktop {
namespace {

using lanes::F4;
using lanes::I4;
using lanes::splat;

// Seconds per step; eight steps make the 38.4 s cycle. Note starts in kSteps must stay below this,
// because the step change resets next_note_ and a later start would be skipped.
constexpr double kStepSeconds = 4.8;
constexpr float kTwoPi = 2.0f * std::numbers::pi_v<float>;

// start is in seconds from the beginning of the step, frequency in hertz, and pan runs from -1
// (left) to 1 (right).
struct Note {
  float start, frequency, amplitude, pan;
};
// chord[0] is the root, which becomes the bass pair; chord[1] to chord[4] become the four pad
// tones on each side. See tune_bank.
struct Step {
  std::array<float, 5> chord;
  std::array<Note, 4> notes;
};

// Within a step the notes must be sorted by start: start_notes stops at the first one that is not
// yet due. The number of steps is repeated as the modulus in advance_time.
constexpr std::array<Step, 8> kSteps{{
    {{77.78f, 116.54f, 174.61f, 196.0f, 293.66f},
     {{{0.3f, 349.23f, 0.72f, -0.42f}, {1.45f, 392.0f, 0.62f, 0.35f}, {2.55f, 587.33f, 0.78f, -0.22f},
       {3.7f, 466.16f, 0.56f, 0.48f}}}},
    {{65.41f, 98.0f, 146.83f, 155.56f, 233.08f},
     {{{0.35f, 311.13f, 0.68f, 0.38f}, {1.6f, 392.0f, 0.6f, -0.45f}, {2.75f, 466.16f, 0.7f, 0.25f},
       {3.9f, 587.33f, 0.52f, -0.3f}}}},
    {{103.83f, 155.56f, 196.0f, 233.08f, 261.63f},
     {{{0.28f, 392.0f, 0.74f, -0.35f}, {1.38f, 523.25f, 0.68f, 0.42f}, {2.6f, 622.25f, 0.76f, -0.18f},
       {3.85f, 466.16f, 0.58f, 0.4f}}}},
    {{116.54f, 174.61f, 196.0f, 261.63f, 293.66f},
     {{{0.4f, 349.23f, 0.65f, 0.44f}, {1.55f, 392.0f, 0.62f, -0.32f}, {2.7f, 523.25f, 0.72f, 0.28f},
       {3.8f, 587.33f, 0.64f, -0.4f}}}},
    {{98.0f, 146.83f, 174.61f, 220.0f, 233.08f},
     {{{0.32f, 440.0f, 0.7f, -0.46f}, {1.5f, 466.16f, 0.64f, 0.34f}, {2.65f, 587.33f, 0.76f, -0.24f},
       {3.75f, 698.46f, 0.55f, 0.45f}}}},
    {{65.41f, 98.0f, 116.54f, 146.83f, 174.61f},
     {{{0.35f, 349.23f, 0.68f, 0.36f}, {1.48f, 392.0f, 0.6f, -0.42f}, {2.62f, 466.16f, 0.7f, 0.22f},
       {3.88f, 587.33f, 0.56f, -0.36f}}}},
    {{103.83f, 155.56f, 196.0f, 261.63f, 293.66f},
     {{{0.25f, 523.25f, 0.74f, -0.38f}, {1.42f, 587.33f, 0.7f, 0.45f}, {2.55f, 783.99f, 0.62f, -0.2f},
       {3.78f, 622.25f, 0.64f, 0.36f}}}},
    {{116.54f, 174.61f, 261.63f, 293.66f, 392.0f},
     {{{0.36f, 587.33f, 0.7f, 0.4f}, {1.58f, 523.25f, 0.64f, -0.34f}, {2.8f, 392.0f, 0.62f, 0.28f},
       {3.95f, 349.23f, 0.54f, -0.44f}}}},
}};

constexpr std::array<float, 3> kShimmerFrequency{622.25f, 932.33f, 698.46f};
constexpr std::array<float, 3> kShimmerLeft{1.15f, 0.85f, 1.15f};
constexpr std::array<float, 3> kShimmerRight{0.85f, 1.15f, 0.85f};

// Per-lane weights of a chord bank's groups: tone level x channel gain.
const F4 kToneLeft{0.14f * 1.12f, 0.13f * 0.86f, 0.12f * 1.15f, 0.1f * 0.88f};
const F4 kToneRight{0.14f * 0.88f, 0.13f * 1.14f, 0.12f * 0.85f, 0.1f * 1.12f};

// The line lengths differ between combs and between sides, so that the echoes do not coincide and
// the two channels' tails stay distinct.
constexpr std::array<float, 4> kCombLeftMs{29.7f, 37.1f, 41.1f, 43.7f};
constexpr std::array<float, 4> kCombRightMs{30.85f, 38.33f, 42.17f, 45.01f};
constexpr std::array<float, 2> kAllPassLeftMs{5.0f, 1.7f};
constexpr std::array<float, 2> kAllPassRightMs{5.42f, 2.01f};
// Must stay below 1, or the comb loops would no longer die away.
const F4 kCombFeedback{0.82f, 0.82f, 0.81f, 0.81f};
// Damp1 and Damp2 add up to 1 in each lane, so the filter inside the comb loop passes a steady
// signal at unit gain and the loop gain there is just kCombFeedback.
const F4 kCombDamp1{0.36f, 0.36f, 0.38f, 0.38f};
const F4 kCombDamp2{0.64f, 0.64f, 0.62f, 0.62f};

// Decaying feedback would otherwise sink into subnormal floats, which are slow on many processors.
// The limit lies far below audibility and far above the subnormal range.
float flush(float value) { return std::fabs(value) < 1e-18f ? 0.0f : value; }
// Same rule as flush for four lanes; clearing the sign bit gives the absolute value.
F4 flush_lanes(F4 value) {
  const F4 magnitude = reinterpret_cast<F4>(reinterpret_cast<I4>(value) & 0x7FFFFFFF);
  return lanes::select(magnitude < splat(1e-18f), splat(0.0f), value);
}

// The slow sines of the music time: sin(k t + offset).
constexpr std::array<double, 6> kSlowRate{0.28, 0.19, 0.34, 0.11, 0.15, 0.19};
// The last three offsets are about a third of a turn apart, so the shimmer tones start their
// swells at different points.
constexpr std::array<double, 6> kSlowOffset{0.0, 0.0, 0.0, 0.0, 2.1, 4.2};
// The order is the index into kSlowRate, kSlowOffset and the arrays of slow_, so all of them must
// be changed together.
enum SlowSine { kBass, kSweep, kBreath, kSwell1, kSwell2, kSwell3 };

// Rates per second: the first two fade the overtones that bend the bell's phase, the third fades
// its loudness. After 6.5 s the loudness is e^(-3.77), about 0.023, so ending the voice there
// leaves only a small step.
constexpr std::array<double, 3> kBellDecay{3.6, 6.4, 0.58};

// Phase in turns, kept in 0..1. One subtraction is enough only while step is below 1, that is,
// while the frequency is below the sample rate.
float advance(float phase, float step) {
  phase += step;
  return phase >= 1.0f ? phase - 1.0f : phase;
}

// Rounds down to whole frames: 41.1 ms at 48000 Hz is 1972.8, so 1972. The minimum keeps short
// lines from becoming empty at low rates, since they are indexed without a check.
std::size_t line_length(float milliseconds, std::uint32_t rate, std::size_t minimum) {
  return std::max(static_cast<std::size_t>(static_cast<double>(milliseconds) * rate / 1000.0), minimum);
}

}  // namespace

// Maps pan to an angle of 0..pi/2. The squares of cosine and sine add up to 1, so the power is the
// same at every pan: -0.42 gives about 0.898 left and 0.440 right.
PanGains bell_pan_gains(float pan) {
  const float angle = (1.0f + std::clamp(pan, -1.0f, 1.0f)) / 2.0f * (std::numbers::pi_v<float> / 2.0f);
  return {std::cos(angle), std::sin(angle)};
}

// Turns each phasor by its step with the angle-sum formulas. It works on pairs, so the number of
// phasors must stay even.
void MusicGenerator::Phasors::rotate() {
  using D2 = double __attribute__((vector_size(16)));
  const auto load = [](const double* from) {
    D2 value;
    std::memcpy(&value, from, sizeof value);
    return value;
  };
  for (std::size_t k = 0; k < cos.size(); k += 2) {
    const D2 c = load(&cos[k]), s = load(&sin[k]);
    const D2 step_c = load(&step_cos[k]), step_s = load(&step_sin[k]);
    // Both new values need the old c and s, so nothing is stored until both are computed.
    const D2 next_cos = c * step_c - s * step_s;
    const D2 next_sin = s * step_c + c * step_s;
    std::memcpy(&cos[k], &next_cos, sizeof next_cos);
    std::memcpy(&sin[k], &next_sin, sizeof next_sin);
  }
}

// The slow phasors get their starting angles here and not in rebuild, so that a later rate change
// continues them. rate_ is 0 only until rebuild sets it.
MusicGenerator::MusicGenerator(std::uint32_t sample_rate) : rate_(0), frame_seconds_(0) {
  for (std::size_t k = 0; k < kSlowRate.size(); ++k) {
    slow_.cos[k] = std::cos(kSlowOffset[k]);
    slow_.sin[k] = std::sin(kSlowOffset[k]);
  }
  rebuild(sample_rate);
}

void MusicGenerator::rebuild(std::uint32_t sample_rate) {
  // A rate of 0 becomes 1, which keeps the divisions by the rate finite.
  rate_ = std::max<std::uint32_t>(sample_rate, 1);
  frame_seconds_ = 1.0f / static_cast<float>(rate_);
  // Only the steps of the oscillators are rewritten, for the fading chord as well, so their phases
  // run on without a jump.
  tune_bank(current_, step_);
  tune_bank(previous_, previous_step_);
  const double frame = 1.0 / rate_;
  for (std::size_t k = 0; k < kSlowRate.size(); ++k) {
    slow_.step_cos[k] = std::cos(kSlowRate[k] * frame);
    slow_.step_sin[k] = std::sin(kSlowRate[k] * frame);
  }
  for (std::size_t k = 0; k < 3; ++k) decay_factor_[k] = static_cast<float>(std::exp(-kBellDecay[k] * frame));
  for (std::size_t voice = 0; voice < voices_.frequency.size(); ++voice) {
    const double radians = 2.0 * std::numbers::pi * voices_.frequency[voice] * frame;
    voices_.step_cos[voice] = static_cast<float>(std::cos(radians));
    voices_.step_sin[voice] = static_cast<float>(std::sin(radians));
    // The added 1 keeps a sounding voice above 0, so that it still ends through the countdown in
    // next_frame, which also clears its levels. At age 2.5 s and 44100 Hz this gives 176401
    // frames.
    if (voices_.frames_left[voice] > 0) {
      // The rest of the 6.5 s life, counted at the new rate.
      voices_.frames_left[voice] = static_cast<std::uint64_t>(std::max(0.0, (6.5 - voices_.age[voice]) * rate_)) + 1;
    }
  }
  make_space();
}

// Sets the rotation per frame and leaves cos and sin alone, so it can retune a bank that is
// sounding.
void MusicGenerator::tune_bank(ChordBank& bank, int chord) const {
  const auto& tones = kSteps[static_cast<std::size_t>(chord)].chord;
  std::array<double, 12> frequency{};
  for (std::size_t k = 1; k <= 4; ++k) {
    // Left copies are lowered and right copies raised by 0.255 % for the first tone up to 0.36 %
    // for the fourth, which widens the pad: 116.54 Hz becomes about 116.24 and 116.84 Hz.
    const float detune = 0.0022f + 0.00035f * static_cast<float>(k);
    frequency[k - 1] = tones[k] * (1.0f - detune);
    frequency[k + 3] = tones[k] * (1.0f + detune);
  }
  // The root pair is only 0.06 % off to each side. Lanes 10 and 11 keep frequency 0 and are not
  // mixed.
  frequency[8] = tones[0] * 0.9994f;
  frequency[9] = tones[0] * 1.0006f;
  for (std::size_t k = 0; k < 12; ++k) {
    const double radians = 2.0 * std::numbers::pi * frequency[k] / rate_;
    bank.step_cos[k] = static_cast<float>(std::cos(radians));
    bank.step_sin[k] = static_cast<float>(std::sin(radians));
  }
}

// Empties everything whose length depends on the rate, along with the filter values in those
// loops. low_pass is left as it is, because it follows the pad and not a line.
void MusicGenerator::make_space() {
  // 380 ms on the left and 530 ms on the right, with a floor of 256 frames. At 44100 Hz the left
  // line has 16758.
  const std::array<std::size_t, 2> delay_length{
      std::max<std::size_t>(std::size_t{18'240} * rate_ / 48'000, 256),
      std::max<std::size_t>(std::size_t{25'440} * rate_ / 48'000, 256)};
  for (std::size_t side = 0; side < 2; ++side) {
    Channel& channel = channels_[side];
    channel.delay.assign(delay_length[side], 0.0f);
    channel.delay_position = 0;
    channel.smoothed = 0;
    channel.comb_filters = {};
    const auto& comb_ms = side == 0 ? kCombLeftMs : kCombRightMs;
    const auto& all_pass_ms = side == 0 ? kAllPassLeftMs : kAllPassRightMs;
    for (std::size_t k = 0; k < 4; ++k) channel.combs[k] = {std::vector<float>(line_length(comb_ms[k], rate_, 16)), 0};
    for (std::size_t k = 0; k < 2; ++k) {
      channel.all_passes[k] = {std::vector<float>(line_length(all_pass_ms[k], rate_, 8)), 0};
    }
  }
}

// Starts from the present gain, so a fade-out begun in the middle of a fade-in does not jump. With
// 0 seconds the gain drops to 0 at the next frame.
void MusicGenerator::fade_out(float seconds) {
  fading_out_ = true;
  fade_from_ = gain_;
  fade_elapsed_ = 0;
  fade_duration_ = seconds;
}

void MusicGenerator::fade_in(float seconds) {
  fading_out_ = false;
  fade_from_ = gain_;
  fade_elapsed_ = 0;
  fade_duration_ = seconds;
}

int MusicGenerator::sounding_voices() const {
  return static_cast<int>(std::count_if(voices_.frames_left.begin(), voices_.frames_left.end(),
                                        [](std::uint64_t left) { return left > 0; }));
}

// All state advances in next_frame, one frame at a time, so block limits do not affect the sound.
// An odd last value in out is left unwritten.
void MusicGenerator::generate(std::span<std::int16_t> out) {
  const std::size_t frames = out.size() / 2;
  for (std::size_t done = 0; done < frames; done += kBlockFrames) {
    const std::size_t count = std::min(kBlockFrames, frames - done);
    for (std::size_t frame = 0; frame < count; ++frame) next_frame(&block_[2 * frame]);
    shape(count, out.subspan(2 * done, 2 * count));
  }
}

// The last step of the mix, which nothing feeds back from: tanh, the output
// level and 16 bits, four values (two frames) per exponential.
void MusicGenerator::shape(std::size_t frames, std::span<std::int16_t> out) {
  const std::size_t values = 2 * frames;
  // The last group of four may reach past the frames made. With 5 frames, the group at index 8
  // also reads values 10 and 11, which must not be left over from an earlier block.
  std::fill(block_.begin() + static_cast<std::ptrdiff_t>(values), block_.end(), 0.0f);
  for (std::size_t index = 0; index < values; index += lanes::kWidth) {
    // tanh x = 1 - 2 / (e^2x + 1).
    const F4 twice = lanes::clamp(lanes::load(&block_[index]) * splat(2.0f), -40.0f, 40.0f);
    // Beyond 40 in either direction tanh is already 1 to float precision. A mix of 0.5 gives
    // 0.4621 x 25558, stored as 11810.
    const F4 shaped = (splat(1.0f) - splat(2.0f) / (lanes::exp_lanes(twice) + splat(1.0f))) * splat(0.78f * 32767.0f);
    for (std::size_t lane = 0; lane < lanes::kWidth && index + lane < values; ++lane) {
      out[index + lane] = static_cast<std::int16_t>(std::clamp(shaped[static_cast<int>(lane)], -32767.0f, 32767.0f));
    }
  }
}

// ---- one sample frame ----------------------------------------------------------

void MusicGenerator::advance_time() {
  const double frame = 1.0 / rate_;
  time_ += frame;
  step_time_ += frame;
  if (step_time_ >= kStepSeconds) {
    // Subtracting keeps the fraction of a frame by which the step overran, so step lengths do not
    // drift. A frame lasts at most 1 s, so one subtraction is enough.
    step_time_ -= kStepSeconds;
    previous_step_ = step_;
    previous_ = current_;  // the outgoing chord keeps its phases
    step_ = (step_ + 1) % 8;
    // The new chord starts with all sines at 0, and its crossfade weight starts near 0 too, so it
    // enters without a click.
    current_ = ChordBank{};
    tune_bank(current_, step_);
    next_note_ = 0;
  }
}

void MusicGenerator::start_notes() {
  const auto& notes = kSteps[static_cast<std::size_t>(step_)].notes;
  // A loop, because at very low rates several notes can fall due within one frame.
  while (next_note_ < 4 && step_time_ >= notes[static_cast<std::size_t>(next_note_)].start) {
    const Note& note = notes[static_cast<std::size_t>(next_note_)];
    // The first free voice, else the one that has sounded longest.
    std::size_t chosen = 0;
    bool found = false;
    for (std::size_t voice = 0; voice < voices_.frequency.size() && !found; ++voice) {
      if (voices_.frames_left[voice] == 0) {
        chosen = voice;
        found = true;
      }
    }
    if (!found) {
      // Comparison starts from voice 0, and on equal ages the lower index stays. With four notes
      // per step and a life of 6.5 s, fewer than ten overlap, so this is a fallback.
      for (std::size_t voice = 1; voice < voices_.frequency.size(); ++voice) {
        if (voices_.age[voice] > voices_.age[chosen]) chosen = voice;
      }
    }
    const PanGains pan = bell_pan_gains(note.pan);
    const double radians = 2.0 * std::numbers::pi * note.frequency / rate_;
    voices_.frequency[chosen] = note.frequency;
    voices_.cos[chosen] = 1.0f;
    voices_.sin[chosen] = 0.0f;
    voices_.step_cos[chosen] = static_cast<float>(std::cos(radians));
    voices_.step_sin[chosen] = static_cast<float>(std::sin(radians));
    voices_.decay_a[chosen] = voices_.decay_b[chosen] = voices_.decay_c[chosen] = 1.0f;
    voices_.age[chosen] = 0.0f;
    // Nonzero levels also mark the voice as sounding for the group test in next_frame.
    voices_.left[chosen] = note.amplitude * 0.23f * pan.left;
    voices_.right[chosen] = note.amplitude * 0.23f * pan.right;
    voices_.frames_left[chosen] = static_cast<std::uint64_t>(6.5 * rate_);
    ++next_note_;
  }
}

void MusicGenerator::update_gain() {
  fade_elapsed_ = std::min(fade_elapsed_ + frame_seconds_, fade_duration_);
  // A duration of 0 counts as a finished fade and avoids a division by zero.
  const float p = fade_duration_ > 0 ? std::clamp(fade_elapsed_ / fade_duration_, 0.0f, 1.0f) : 1.0f;
  if (fading_out_) {
    // Falls quickly at first: halfway through, the gain is 0.5^2.2, about 0.22 of where it began.
    // Near the end it is set to exactly 0.
    gain_ = p >= 0.9999f ? 0.0f : std::pow(1.0f - p, 2.2f) * fade_from_;
  } else {
    // Smoothstep, squared below for a gentler start: halfway from silence the gain is 0.25. It
    // ends at exactly 1.
    const float eased = p * p * (3.0f - 2.0f * p);
    gain_ = p >= 1.0f ? 1.0f : fade_from_ + eased * eased * (1.0f - fade_from_);
  }
}

void MusicGenerator::next_frame(float* mixed_out) {
  advance_time();
  start_notes();
  update_gain();

  // Chord pad.
  const float current_weight =
      step_time_ >= 1.5 ? 1.0f
                        : 0.5f - 0.5f * std::cos(std::numbers::pi_v<float> * static_cast<float>(step_time_ / 1.5));
  const float bass_level = 0.24f * (0.78f + 0.22f * static_cast<float>(slow_.sin[kBass]));
  float pad[2] = {0.0f, 0.0f};
  // Adds the bank to the pad and also turns its phasors by one frame, so it must run once per
  // frame for each bank that sounds. Groups 0 and 1 are the left and right tones, group 2 the bass
  // pair.
  const auto play_bank = [&](ChordBank& bank, float weight) {
    F4 wave[2];
    for (std::size_t group = 0; group < 3; ++group) {
      float* cos_at = &bank.cos[group * 4];
      float* sin_at = &bank.sin[group * 4];
      const F4 c = lanes::load(cos_at);
      const F4 s = lanes::load(sin_at);
      if (group < 2) {
        // 0.72 sin p + 0.2 sin 2p + 0.08 sin 3p, with sin 2p = 2sc and sin 3p = s(3 - 4s^2).
        wave[group] = splat(0.72f) * s + splat(0.2f) * (splat(2.0f) * s * c) +
                      splat(0.08f) * (s * (splat(3.0f) - splat(4.0f) * s * s));
      } else {
        pad[0] += weight * bass_level * s[0];
        pad[1] += weight * bass_level * s[1];
      }
      const F4 step_c = lanes::load(&bank.step_cos[group * 4]);
      const F4 step_s = lanes::load(&bank.step_sin[group * 4]);
      F4 next_c = c * step_c - s * step_s;
      F4 next_s = s * step_c + c * step_s;
      // One Newton step towards 1 / length, without a square root. A length of 1.001 becomes about
      // 0.9999985, so rounding errors cannot build up.
      const F4 pull = splat(1.5f) - splat(0.5f) * (next_c * next_c + next_s * next_s);
      lanes::store(cos_at, next_c * pull);
      lanes::store(sin_at, next_s * pull);
    }
    pad[0] += weight * lanes::sum(wave[0] * kToneLeft);
    pad[1] += weight * lanes::sum(wave[1] * kToneRight);
  };
  play_bank(current_, current_weight);
  // After 1.5 s the old chord has weight 0 and is neither played nor turned; the next step change
  // overwrites it.
  if (current_weight < 1.0f) play_bank(previous_, 1.0f - current_weight);

  const float sweep = 760.0f + 340.0f * static_cast<float>(slow_.sin[kSweep]);
  const float cutoff = (fading_out_ ? 0.55f + 0.45f * gain_ : 0.7f + 0.3f * gain_) * sweep;
  // Step of the one-pole low-pass: 760 Hz at 48000 Hz gives about 0.0995. The upper limit keeps
  // the filter stable at low rates.
  const float coefficient = std::clamp(kTwoPi * cutoff * frame_seconds_, 0.01f, 0.45f);
  const float breath = 0.82f + 0.18f * static_cast<float>(slow_.sin[kBreath]);

  // Shimmer.
  const std::array<float, 3> swell_sine{static_cast<float>(slow_.sin[kSwell1]),
                                        static_cast<float>(slow_.sin[kSwell2]),
                                        static_cast<float>(slow_.sin[kSwell3])};
  // Turned only after all the slow sines have been read, so that one frame uses a single moment
  // for all of them.
  slow_.rotate();
  const F4 shimmer_wave = lanes::sin_turns(F4{shimmer_phase_[0], shimmer_phase_[1], shimmer_phase_[2], 0.0f});
  float shimmer[2] = {0.0f, 0.0f};
  for (std::size_t k = 0; k < 3; ++k) {
    // Squared, so a tone stays near silence longer: a sine of 0 gives 0.25 and -1 gives 0.
    const float swell = (0.5f + 0.5f * swell_sine[k]) * (0.5f + 0.5f * swell_sine[k]);
    const float tone = 0.022f * swell * shimmer_wave[static_cast<int>(k)];
    shimmer[0] += tone * kShimmerLeft[k];
    shimmer[1] += tone * kShimmerRight[k];
    shimmer_phase_[k] = advance(shimmer_phase_[k], kShimmerFrequency[k] / static_cast<float>(rate_));
  }

  // Bells, all ten voices at once. A voice ages by one frame, ends after
  // 6.5 s, and sounds sin(p + 0.82 e^(-3.6 age) sin 2p + 0.28 e^(-6.4 age) sin 3p)
  // with sin 2p = 2sc, sin 3p = s(3 - 4s^2) and sin(p + m) = s cos m + c sin m.
  for (std::size_t voice = 0; voice < voices_.frequency.size(); ++voice) {
    // Counts down only while above 0, since the unsigned counter would wrap. On reaching 0 the
    // levels are cleared, which silences the lane and lets its group be skipped.
    if (voices_.frames_left[voice] > 0 && --voices_.frames_left[voice] == 0) {
      voices_.left[voice] = voices_.right[voice] = 0.0f;
    }
  }
  F4 bells_left = splat(0.0f), bells_right = splat(0.0f);
  const F4 frame_lanes = splat(frame_seconds_);
  for (std::size_t group = 0; group < BellVoices::kLanes; group += 4) {
    // A group of four silent voices adds nothing (its sample times 0); its
    // voices are set afresh when a note starts on one of them.
    const F4 left = lanes::load(&voices_.left[group]);
    const F4 right = lanes::load(&voices_.right[group]);
    const I4 sounding = (left != splat(0.0f)) | (right != splat(0.0f));
    if ((sounding[0] | sounding[1] | sounding[2] | sounding[3]) == 0) continue;
    const F4 age = lanes::load(&voices_.age[group]) + frame_lanes;
    lanes::store(&voices_.age[group], age);
    const F4 decay_a = lanes::load(&voices_.decay_a[group]) * splat(decay_factor_[0]);
    const F4 decay_b = lanes::load(&voices_.decay_b[group]) * splat(decay_factor_[1]);
    const F4 decay_c = lanes::load(&voices_.decay_c[group]) * splat(decay_factor_[2]);
    lanes::store(&voices_.decay_a[group], decay_a);
    lanes::store(&voices_.decay_b[group], decay_b);
    lanes::store(&voices_.decay_c[group], decay_c);
    const F4 c = lanes::load(&voices_.cos[group]);
    const F4 s = lanes::load(&voices_.sin[group]);
    const F4 m = splat(0.82f) * decay_a * (splat(2.0f) * s * c) +
                 splat(0.28f) * decay_b * (s * (splat(3.0f) - splat(4.0f) * s * s));
    // |m| is at most 0.82 + 0.28 = 1.1, so these short series for sin m and cos m are exact to
    // about 1e-7. Larger modulation weights would need more terms.
    const F4 m2 = m * m;
    const F4 sine_m =
        m * (splat(1.0f) + m2 * (splat(-1.0f / 6) + m2 * (splat(1.0f / 120) + m2 * (splat(-1.0f / 5040) +
                                                                                     m2 * splat(1.0f / 362880)))));
    const F4 cosine_m =
        splat(1.0f) + m2 * (splat(-0.5f) + m2 * (splat(1.0f / 24) + m2 * (splat(-1.0f / 720) +
                                                                         m2 * (splat(1.0f / 40320) +
                                                                               m2 * splat(-1.0f / 3628800)))));
    // Rises over 22 ms and is squared below: at 11 ms the level is 0.25. Starting at 0 avoids a
    // click.
    const F4 attack = lanes::min(age * splat(1.0f / 0.022f), splat(1.0f));
    const F4 sample = (s * cosine_m + c * sine_m) * attack * attack * decay_c;
    bells_left += sample * left;
    bells_right += sample * right;
    const F4 step_c = lanes::load(&voices_.step_cos[group]);
    const F4 step_s = lanes::load(&voices_.step_sin[group]);
    const F4 next_c = c * step_c - s * step_s;
    const F4 next_s = s * step_c + c * step_s;
    const F4 pull = splat(1.5f) - splat(0.5f) * (next_c * next_c + next_s * next_s);
    lanes::store(&voices_.cos[group], next_c * pull);
    lanes::store(&voices_.sin[group], next_s * pull);
  }
  const float bells[2] = {lanes::sum(bells_left), lanes::sum(bells_right)};

  // Space: the cross-fed delay, then the reverberation per channel.
  float delayed[2];
  // Both sides are read and smoothed before either line is written, so each side gets the other's
  // value from the same frame.
  for (std::size_t side = 0; side < 2; ++side) {
    Channel& channel = channels_[side];
    delayed[side] = channel.delay[channel.delay_position];
    channel.smoothed = flush(0.72f * channel.smoothed + 0.28f * delayed[side]);
  }
  float mixed[2];
  for (std::size_t side = 0; side < 2; ++side) {
    Channel& channel = channels_[side];
    const float other_smoothed = channels_[1 - side].smoothed;
    // Bells enter their own side's line, while the echo crosses over at 0.34, so repeats alternate
    // between the channels and fade. The slot just read is overwritten, which makes the delay the
    // full line length.
    channel.delay[channel.delay_position] = flush(0.34f * other_smoothed + 0.42f * bells[side]);
    if (++channel.delay_position == channel.delay.size()) channel.delay_position = 0;

    channel.low_pass += coefficient * (pad[side] * breath - channel.low_pass);
    const float bed = channel.low_pass + shimmer[side];
    // Bells and delay bypass the pad's low-pass and reach the reverberation more strongly than the
    // bed.
    const float input = 0.52f * bed + 0.75f * (bells[side] + 0.55f * delayed[side]);
    // The four combs side by side: read, filter, write back.
    Comb* combs = channel.combs.data();
    const F4 outputs{combs[0].buffer[combs[0].position], combs[1].buffer[combs[1].position],
                     combs[2].buffer[combs[2].position], combs[3].buffer[combs[3].position]};
    const F4 filters = flush_lanes(outputs * kCombDamp2 + lanes::load(channel.comb_filters.data()) * kCombDamp1);
    lanes::store(channel.comb_filters.data(), filters);
    const F4 written = flush_lanes(splat(input) + filters * kCombFeedback);
    for (std::size_t k = 0; k < 4; ++k) {
      Comb& comb = combs[k];
      comb.buffer[comb.position] = written[static_cast<int>(k)];
      comb.position = comb.position + 1 == comb.buffer.size() ? 0 : comb.position + 1;
    }
    // Sums the values read from the lines, before damping; the 0.25 below makes it their average.
    const float combs_sum = (((0.0f + outputs[0]) + outputs[1]) + outputs[2]) + outputs[3];
    float reverb = combs_sum * 0.25f;
    // Two all-pass stages in series blur the echoes without colouring them. An impulse of 1 leaves
    // as -0.5, then 0.75, then 0.375, halving from there, with total energy 1.
    for (AllPass& stage : channel.all_passes) {
      const float stored = stage.buffer[stage.position];
      const float written = flush(reverb + 0.5f * stored);
      stage.buffer[stage.position] = written;
      stage.position = stage.position + 1 == stage.buffer.size() ? 0 : stage.position + 1;
      reverb = stored - 0.5f * written;
    }
    // The gain comes after delay and reverberation, so a fade takes their tails along while the
    // lines themselves keep running at full level.
    mixed[side] = (0.58f * bed + 0.55f * bells[side] + 0.32f * delayed[side] + 0.52f * reverb) * gain_ * 0.72f;
  }
  for (std::size_t side = 0; side < 2; ++side) mixed_out[side] = mixed[side];
}

}  // namespace quillonex::desktop
