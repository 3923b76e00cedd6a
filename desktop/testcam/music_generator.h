// MusicGenerator: the test camera's sound. Endless, slowly evolving stereo
// music in a 38.4 s cycle of eight 4.8 s steps, each with a five-tone chord
// (a soft pad crossfading from the previous chord) and four bell notes, plus
// three quiet shimmering tones, a cross-fed delay and a reverberation, under
// a master gain that fades in at start and on resume and out on stop.
//
// Pure and deterministic: the output depends only on the sample rate, the
// fades asked for and the number of sample frames generated so far, never on
// how the frames are split into calls. Single precision per sample; the music
// time and the time within the step are doubles so that the note timing does
// not drift.
//
// Owned by the test camera task and used on its thread only.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

namespace quillonex::desktop {

struct PanGains {
  float left = 0, right = 0;
};
// The equal-power pan of a bell note: pan -1 is all left, 0 both at cos(pi/4).
PanGains bell_pan_gains(float pan);

class MusicGenerator {
 public:
  // All state at its start; the master gain fades in from 0 over 1.85 s.
  explicit MusicGenerator(std::uint32_t sample_rate);

  // A new output rate: the delay and reverberation lines are made anew (empty)
  // for it; music time, step, voices, phases and gain continue.
  void rebuild(std::uint32_t sample_rate);
  std::uint32_t sample_rate() const { return rate_; }

  // Writes out.size() / 2 sample frames, interleaved left, right.
  void generate(std::span<std::int16_t> out);

  void fade_out(float seconds);
  void fade_in(float seconds);
  bool fading_out() const { return fading_out_; }
  float gain() const { return gain_; }
  double music_time() const { return time_; }
  // Bell voices sounding now (0..10).
  int sounding_voices() const;

 private:
  // Twelve oscillators of one chord, in three groups of four lanes: tones
  // 2-5 on the left, tones 2-5 on the right, the root's left and right pair.
  // Each is a unit phasor (cos, sin) turned by its step every sample frame
  // and pulled back onto the circle, so sin and cos of its phase come free.
  struct ChordBank {
    alignas(16) std::array<float, 12> cos{1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1};
    alignas(16) std::array<float, 12> sin{};
    alignas(16) std::array<float, 12> step_cos{1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1};
    alignas(16) std::array<float, 12> step_sin{};
  };
  // Six rotating phasors (cos, sin) of angles that grow by a fixed step per
  // sample frame, two at a time; kept in double, so hours of rotation stay
  // on the circle to float precision. Give sin and cos of the angles without
  // evaluating them.
  struct Phasors {
    alignas(16) std::array<double, 6> cos{1, 1, 1, 1, 1, 1}, sin{};
    alignas(16) std::array<double, 6> step_cos{1, 1, 1, 1, 1, 1}, step_sin{};
    void rotate();
  };
  // The ten bell voices side by side, four lanes per group (two lanes of
  // the last group unused): phasor of the note's frequency pulled back onto
  // the unit circle every frame, the three decays e^(-k age) advanced by a
  // factor per frame, the age for the attack, and the note's level per
  // channel (0 while the voice is silent).
  struct BellVoices {
    static constexpr std::size_t kLanes = 12;
    alignas(16) std::array<float, kLanes> cos{}, sin{}, step_cos{}, step_sin{};
    alignas(16) std::array<float, kLanes> decay_a{}, decay_b{}, decay_c{}, age{};
    alignas(16) std::array<float, kLanes> left{}, right{};
    std::array<float, 10> frequency{};
    std::array<std::uint64_t, 10> frames_left{};  // 0: free
  };
  struct Comb {
    std::vector<float> buffer;
    std::size_t position = 0;
  };
  struct AllPass {
    std::vector<float> buffer;
    std::size_t position = 0;
  };
  struct Channel {
    float low_pass = 0;
    std::vector<float> delay;
    std::size_t delay_position = 0;
    float smoothed = 0;
    std::array<Comb, 4> combs;
    // The four combs' filter values, worked on side by side.
    alignas(16) std::array<float, 4> comb_filters{};
    std::array<AllPass, 2> all_passes;
  };

  void tune_bank(ChordBank& bank, int chord) const;
  void make_space();
  void advance_time();
  void start_notes();
  void update_gain();
  // One sample frame up to the mix before tanh: left and right into
  // mixed_out[0] and [1].
  void next_frame(float* mixed_out);
  void shape(std::size_t frames, std::span<std::int16_t> out);

  std::uint32_t rate_;
  float frame_seconds_;
  double time_ = 0;        // t
  double step_time_ = 0;   // time within the step
  int step_ = 0;
  int previous_step_ = 7;
  int next_note_ = 0;
  ChordBank current_, previous_;
  std::array<float, 3> shimmer_phase_{};
  // sin(k t + offset) of the music time for the slow swells and sweeps.
  Phasors slow_;
  std::array<float, 3> decay_factor_{};  // e^(-k / R) of the bell decays
  BellVoices voices_;
  std::array<Channel, 2> channels_;
  // Master gain.
  float gain_ = 0;
  float fade_from_ = 0;
  float fade_elapsed_ = 0;
  float fade_duration_ = 1.85f;
  bool fading_out_ = false;
  // The mixed frames of a block, shaped together.
  static constexpr std::size_t kBlockFrames = 64;
  alignas(16) std::array<float, 2 * kBlockFrames> block_{};
};

}  // namespace quillonex::desktop
