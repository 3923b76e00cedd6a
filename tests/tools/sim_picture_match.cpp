// Finds which picture of the phone simulator's test pattern a captured
// picture shows, and how faithfully: the peak signal-to-noise ratio of the
// colour channels against the best-matching pattern picture. Used by the
// Windows chain test, whose capture program writes what a capture
// application received from the virtual camera.
// Usage: sim_picture_match FILE WIDTH HEIGHT MIN_PSNR
//   FILE holds WIDTH x HEIGHT bottom-up BGR rows (RGB24 as DirectShow stores
//   it, rows padded to 4 bytes). Prints "best picture N psnr X dB"; exits 0
//   when X >= MIN_PSNR, 1 otherwise, 2 on bad input.
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <iostream>
#include <iterator>
#include <vector>

#include "tools/phone_sim/video_source.h"

namespace {

// Pictures searched: two minutes of stream at 30 frames per second.
constexpr std::uint64_t kPicturesSearched = 3600;
// The search compares every 8th row; the best match is then compared whole.
constexpr std::uint32_t kSearchRowStep = 8;

double psnr(const std::vector<std::uint8_t>& bgr_bottom_up, std::uint32_t width, std::uint32_t height,
            const std::vector<std::uint8_t>& rgba, std::uint32_t row_step) {
  const std::size_t stride = (std::size_t{width} * 3 + 3) / 4 * 4;
  double squared_error = 0;
  std::size_t samples = 0;
  for (std::uint32_t y = 0; y < height; y += row_step) {
    samples += std::size_t{width} * 3;
    const std::uint8_t* captured = bgr_bottom_up.data() + (height - 1 - y) * stride;
    const std::uint8_t* expected = rgba.data() + std::size_t{y} * width * 4;
    for (std::uint32_t x = 0; x < width; ++x, captured += 3, expected += 4) {
      for (int channel = 0; channel < 3; ++channel) {
        const double difference = double(captured[2 - channel]) - double(expected[channel]);
        squared_error += difference * difference;
      }
    }
  }
  if (squared_error == 0) return 99;
  return 10 * std::log10(255.0 * 255.0 / (squared_error / double(samples)));
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 5) {
    std::cerr << "usage: sim_picture_match FILE WIDTH HEIGHT MIN_PSNR\n";
    return 2;
  }
  const auto width = static_cast<std::uint32_t>(std::strtoul(argv[2], nullptr, 10));
  const auto height = static_cast<std::uint32_t>(std::strtoul(argv[3], nullptr, 10));
  const double minimum = std::strtod(argv[4], nullptr);
  std::ifstream file(argv[1], std::ios::binary);
  const std::vector<std::uint8_t> captured{std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>()};
  const std::size_t stride = (std::size_t{width} * 3 + 3) / 4 * 4;
  if (width == 0 || height == 0 || captured.size() != stride * height) {
    std::cerr << "sim_picture_match: " << argv[1] << " holds " << captured.size() << " bytes, not a " << width << "x"
              << height << " RGB24 picture\n";
    return 2;
  }
  std::vector<std::uint8_t> rgba(std::size_t{width} * height * 4);
  double best = 0;
  std::uint64_t best_index = 0;
  for (std::uint64_t index = 0; index < kPicturesSearched; ++index) {
    quillonex::phone_sim::draw_test_picture(width, height, index, rgba.data());
    const double value = psnr(captured, width, height, rgba, kSearchRowStep);
    if (value > best) {
      best = value;
      best_index = index;
    }
  }
  quillonex::phone_sim::draw_test_picture(width, height, best_index, rgba.data());
  best = psnr(captured, width, height, rgba, 1);
  std::cout << "best picture " << best_index << " psnr " << best << " dB\n";
  return best >= minimum ? 0 : 1;
}
