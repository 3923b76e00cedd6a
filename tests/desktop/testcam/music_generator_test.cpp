// The test camera's music: determinism, independence from chunk sizes, the
// fades, the level ceiling, the chord and the first bell where the score
// puts them.
#include "desktop/testcam/music_generator.h"

#include <gtest/gtest.h>

#include <cmath>
#include <numbers>
#include <vector>

namespace quillonex::desktop {
namespace {

constexpr std::uint32_t kRate = 48'000;

std::vector<std::int16_t> generate(MusicGenerator& music, double seconds) {
  std::vector<std::int16_t> samples(2 * static_cast<std::size_t>(seconds * music.sample_rate()));
  music.generate(samples);
  return samples;
}

// One channel (0 left, 1 right) of frames [first, first + count).
std::vector<double> channel(const std::vector<std::int16_t>& samples, int side, std::size_t first, std::size_t count) {
  std::vector<double> values;
  for (std::size_t frame = first; frame < first + count; ++frame) values.push_back(samples[2 * frame + side]);
  return values;
}

// Power at `frequency` by the Goertzel recurrence, per sample squared.
double goertzel(const std::vector<double>& values, double frequency, double rate) {
  const double coefficient = 2 * std::cos(2 * std::numbers::pi * frequency / rate);
  double previous = 0, before = 0;
  for (double value : values) {
    const double next = value + coefficient * previous - before;
    before = previous;
    previous = next;
  }
  const double power = previous * previous + before * before - coefficient * previous * before;
  return power / (static_cast<double>(values.size()) * static_cast<double>(values.size()));
}

double rms(const std::vector<double>& values) {
  double sum = 0;
  for (double value : values) sum += value * value;
  return std::sqrt(sum / static_cast<double>(values.size()));
}

TEST(MusicGenerator, SameInputSameSamplesWhateverTheChunks) {
  MusicGenerator whole(kRate), pieces(kRate), again(kRate);
  const std::size_t total = 6 * kRate;  // past a step change and the fade-in
  std::vector<std::int16_t> one_call(2 * total);
  whole.generate(one_call);
  EXPECT_EQ(generate(again, 6.0), one_call);

  std::vector<std::int16_t> chunked;
  std::uint32_t seed = 12345;
  while (chunked.size() < one_call.size()) {
    seed = seed * 1664525u + 1013904223u;
    std::size_t frames = 128 + (seed >> 8) % (2400 - 128 + 1);
    frames = std::min(frames, (one_call.size() - chunked.size()) / 2);
    std::vector<std::int16_t> chunk(2 * frames);
    pieces.generate(chunk);
    chunked.insert(chunked.end(), chunk.begin(), chunk.end());
  }
  EXPECT_EQ(chunked, one_call);
}

TEST(MusicGenerator, FadesInFromSilenceAndOutToExactZero) {
  MusicGenerator music(kRate);
  // RMS of successive quarter seconds rises through the 1.85 s fade-in.
  const auto intro = generate(music, 2.0);
  double previous = -1;
  for (int quarter = 0; quarter < 7; ++quarter) {
    const double level = rms(channel(intro, 0, static_cast<std::size_t>(quarter) * kRate / 4, kRate / 4)) +
                         rms(channel(intro, 1, static_cast<std::size_t>(quarter) * kRate / 4, kRate / 4));
    EXPECT_GT(level, previous) << "quarter " << quarter;
    previous = level;
  }
  EXPECT_EQ(music.gain(), 1.0f);

  music.fade_out(1.4f);
  EXPECT_TRUE(music.fading_out());
  generate(music, 1.4);
  const auto after = generate(music, 1.0);
  EXPECT_TRUE(std::all_of(after.begin(), after.end(), [](std::int16_t sample) { return sample == 0; }));

  // Back in over 1.25 s: sound again, full gain exactly at the end.
  music.fade_in(1.25f);
  const auto back = generate(music, 1.25);
  EXPECT_FALSE(music.fading_out());
  EXPECT_EQ(music.gain(), 1.0f);
  EXPECT_GT(rms(channel(back, 0, kRate, kRate / 4)), 100.0);
}

TEST(MusicGenerator, StaysBelowTheCeilingOverAWholeCycle) {
  MusicGenerator music(kRate);
  const auto cycle = generate(music, 38.4);
  int loudest = 0;
  for (std::int16_t sample : cycle) loudest = std::max(loudest, std::abs(int{sample}));
  EXPECT_LE(loudest, 25'558);  // 0.78 x 32767, truncated
  EXPECT_GT(loudest, 2'000);
}

TEST(MusicGenerator, PlaysTheFirstChordAndTheFirstBellOnTime) {
  MusicGenerator music(kRate);
  // The first bell starts in the frame in which the music time reaches 0.3 s.
  std::vector<std::int16_t> frame(2);
  std::size_t frames = 0;
  while (music.sounding_voices() == 0 && frames < kRate) {
    music.generate(frame);
    ++frames;
  }
  EXPECT_NEAR(static_cast<double>(frames) / kRate, 0.30, 1.5 / kRate);

  MusicGenerator score(kRate);
  const auto opening = generate(score, 4.5);
  // 349.23 Hz: far stronger after 0.3 s than before it. (Which side is
  // louder cannot be told from the mix this early: the chords' own second
  // harmonics at 348 and 350 Hz interfere; the pan law is tested below.)
  const auto power = [&](int side, double from) {
    return goertzel(channel(opening, side, static_cast<std::size_t>(from * kRate), kRate / 10), 349.23, kRate);
  };
  EXPECT_GT(power(0, 0.3), 100 * power(0, 0.2));
  EXPECT_GT(power(1, 0.3), 100 * power(1, 0.2));

  // After 2 s the first step's chord tones carry far more energy than
  // frequencies between them.
  const auto left_second = channel(opening, 0, 2 * kRate, kRate);
  // The left channel plays the root 0.06 % and tone k 0.22 + 0.035 k % flat.
  const double chord[] = {77.78 * 0.9994, 116.54 * (1 - 0.00255), 174.61 * (1 - 0.0029), 196.0 * (1 - 0.00325),
                          293.66 * (1 - 0.0036)};
  for (double tone : chord) {
    for (double off : {tone - 9.5, tone + 9.5}) {
      EXPECT_GT(goertzel(left_second, tone, kRate), 20 * goertzel(left_second, off, kRate)) << tone << " vs " << off;
    }
  }
}

TEST(MusicGenerator, PanLaw) {
  struct Case {
    float pan, left, right;
  };
  const float diagonal = std::cos(std::numbers::pi_v<float> / 4);
  for (const Case test : {Case{-1, 1, 0}, Case{0, diagonal, diagonal}, Case{1, 0, 1}, Case{-3, 1, 0},
                          Case{-0.42f, 0.898028f, 0.439939f}}) {
    const auto [left, right] = bell_pan_gains(test.pan);
    EXPECT_NEAR(left, test.left, 1e-6f) << test.pan;
    EXPECT_NEAR(right, test.right, 1e-6f) << test.pan;
  }
}

TEST(MusicGenerator, ANewRateContinuesTheMusic) {
  MusicGenerator music(kRate);
  generate(music, 3.0);
  const double time = music.music_time();
  music.rebuild(96'000);
  EXPECT_EQ(music.sample_rate(), 96'000u);
  const auto continued = generate(music, 0.5);
  EXPECT_NEAR(music.music_time(), time + 0.5, 1e-6);
  EXPECT_EQ(music.gain(), 1.0f);  // no new fade-in
  EXPECT_GT(rms(channel(continued, 0, 0, 96'000 / 4)), 100.0);
}

}  // namespace
}  // namespace quillonex::desktop
