// The virtual camera's per-sample fill, beside memcpy of the same output size
// measured in the same run (the same-size path should reach at least 80 % of
// memcpy's speed):
//   vcam_fill_bench --benchmark_repetitions=5 --benchmark_report_aggregates_only=true
#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstring>
#include <memory>
#include <vector>

#include "camera/frame_fill.h"
#include "camera/pixel_convert.h"
#include "shared/shared_frame.h"

namespace {

namespace sf = quillonex::shared_frame;
using namespace quillonex::camera;

// A section in ordinary memory with one published picture of the given size.
class PublishedSection {
 public:
  // Allocating as 64-bit words gives the section 8-byte alignment, and the trailing () zeroes it
  // before the writer attaches.
  PublishedSection(std::uint32_t width, std::uint32_t height) : memory_(new std::uint64_t[sf::kSectionSize / 8]()) {
    sf::SectionWriter writer(memory_.get());
    writer.publish({width, height, 30, 0}, [&](std::uint8_t* pixels) {
      // The cast keeps the low byte, so the pattern runs 0, 7, 14, 21 and repeats every 256 bytes,
      // or 64 pixels.
      for (std::size_t i = 0; i < std::size_t{width} * height * 4; ++i) pixels[i] = static_cast<std::uint8_t>(i * 7);
    });
  }
  // The pointer stays valid only as long as this object, which owns the memory.
  const void* data() const { return memory_.get(); }

 private:
  std::unique_ptr<std::uint64_t[]> memory_;
};

// The section, output buffer and placeholder cache are all set up before the loop, so only
// fill_sample is timed.
void fill_from(benchmark::State& state, std::uint32_t source_width, std::uint32_t source_height,
               std::uint32_t width, std::uint32_t height) {
  const PublishedSection section(source_width, source_height);
  // The depth of 32 here must match the one in the OutputPicture below, or the buffer would not
  // fit the described picture.
  std::vector<std::uint8_t> sample(std::size_t{row_bytes(width, 32)} * height);
  const OutputPicture output{sample, width, height, 32, true};
  PlaceholderCache placeholder;
  for (auto _ : state) {
    benchmark::DoNotOptimize(fill_sample(section.data(), placeholder, output));
    benchmark::ClobberMemory();
  }
  // Counts output bytes, not source bytes, so the rate compares directly with copy_output_size
  // even when the source is larger.
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * static_cast<std::int64_t>(sample.size()));
}

void copy_output_size(benchmark::State& state, std::size_t bytes) {
  // Both vectors are written on construction, so first-touch page faults fall outside the timed
  // loop.
  std::vector<std::uint8_t> source(bytes, 1), target(bytes);
  for (auto _ : state) {
    std::memcpy(target.data(), source.data(), bytes);
    benchmark::ClobberMemory();
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * static_cast<std::int64_t>(bytes));
}

void BM_Memcpy_1920x1080_RGB32(benchmark::State& state) { copy_output_size(state, 1920u * 1080 * 4); }
void BM_Fill_SameSize_1920x1080_RGB32_BottomUp(benchmark::State& state) { fill_from(state, 1920, 1080, 1920, 1080); }
void BM_Memcpy_1280x720_RGB32(benchmark::State& state) { copy_output_size(state, 1280u * 720 * 4); }
void BM_Fill_3840x2160_Into_1280x720_RGB32_BottomUp(benchmark::State& state) {
  // Three source pixels per output pixel in each direction, so nine source pixels stand behind
  // each one written.
  fill_from(state, 3840, 2160, 1280, 720);
}

// The row kernels alone over a 1920 × 1080 picture, to show what the vector
// form buys over the scalar loop.
void rows_with(benchmark::State& state, void (*kernel)(const std::uint8_t*, std::uint8_t*, std::size_t)) {
  const std::size_t bytes = 1920u * 1080 * 4;
  std::vector<std::uint8_t> source(bytes, 3), target(bytes);
  for (auto _ : state) {
    // The kernel takes a pixel count, while the offsets are in bytes: row 1 starts at 7680, and
    // row 1079 at 8286720 ends exactly at the buffer's 8294400.
    for (std::size_t row = 0; row < 1080; ++row) kernel(&source[row * 1920 * 4], &target[row * 1920 * 4], 1920);
    benchmark::ClobberMemory();
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * static_cast<std::int64_t>(bytes));
}
void BM_Rows_Scalar_1920x1080(benchmark::State& state) { rows_with(state, row_kernels::rgba_to_bgrx_scalar); }
void BM_Rows_Avx2_1920x1080(benchmark::State& state) {
  // Running AVX2 instructions on a processor without them would crash the whole program, so this
  // check comes before the kernel is called.
  if (!row_kernels::avx2_available()) {
    state.SkipWithError("no AVX2 on this processor");
    // SkipWithError only marks the run and does not leave the function, so the return is needed.
    return;
  }
  rows_with(state, row_kernels::rgba_to_bgrx_avx2);
}

// Each memcpy baseline is registered just before the fill with the same output size.
BENCHMARK(BM_Memcpy_1920x1080_RGB32)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_Fill_SameSize_1920x1080_RGB32_BottomUp)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_Memcpy_1280x720_RGB32)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_Fill_3840x2160_Into_1280x720_RGB32_BottomUp)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_Rows_Scalar_1920x1080)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_Rows_Avx2_1920x1080)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
