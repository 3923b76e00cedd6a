// Publishing one picture into the shared frame section, per orientation,
// beside a plain memcpy of the same bytes into the same slot memory (the
// bound the upright case should come close to). Bytes processed are the
// picture's size, so the reported rates compare directly.
//
//   build-x/bench/frame_publish_bench --benchmark_repetitions=5 --benchmark_report_aggregates_only=true
#include <unistd.h>

#include <cstring>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>

#include "desktop/publish/frame_publisher.h"
#include "platform/named_event.h"
#include "platform/shared_memory.h"
#include "shared/shared_frame.h"

namespace {

using namespace quillonex;
namespace sf = shared_frame;

// One way of turning the picture while publishing. The label becomes the last part of the
// benchmark's name.
struct Orientation {
  const char* label;
  std::uint16_t rotation;
  bool mirror_horizontal;
  bool mirror_vertical;
};

// The last entry combines a rotation with a mirror; the others use at most one of them.
constexpr Orientation kOrientations[] = {
    {"upright", 0, false, false},       {"rotate90", 90, false, false},  {"rotate180", 180, false, false},
    {"rotate270", 270, false, false},   {"mirror_h", 0, true, false},    {"mirror_v", 0, false, true},
    {"rotate90_mirror_v", 90, false, true},
};

struct Size {
  std::uint32_t width;
  std::uint32_t height;
};
// At 4 bytes per pixel these are pictures of 8,294,400 and 33,177,600 bytes.
constexpr Size kSizes[] = {{1920, 1080}, {3840, 2160}};

// A section and event under names of this run only, removed at exit.
struct BenchSection {
  // Keep names declared before publisher: members are initialised in declaration order, and
  // publisher is opened with names.
  desktop::SharedFrameNames names;
  desktop::FramePublisher publisher;

  BenchSection() : names(bench_names()), publisher(desktop::FramePublisher::open(names)) {}
  ~BenchSection() {
    // The publisher lets go of the section and event first; their names are removed after that.
    publisher.close();
    platform::SharedMemory::remove(names.section);
    platform::NamedEvent::remove(names.event);
  }
  static desktop::SharedFrameNames bench_names() {
    // The process id keeps two runs at the same time from sharing a section.
    const std::string suffix = std::to_string(::getpid());
    return {"QuillonexBench_Section_" + suffix, "QuillonexBench_Event_" + suffix};
  }
};

BenchSection& section() {
  // Built on the first call and shared by all benchmarks after that. Registration doesn't call it,
  // so no section exists until a benchmark runs, and the destructor cleans up at normal exit.
  static BenchSection instance;
  return instance;
}

std::vector<std::uint8_t> picture(Size size) {
  // Widening the width first makes the whole product a size_t calculation.
  std::vector<std::uint8_t> pixels(std::size_t{size.width} * size.height * 4);
  for (std::size_t i = 0; i < pixels.size(); ++i) pixels[i] = static_cast<std::uint8_t>(i * 31);
  return pixels;
}

void publish(benchmark::State& state, Size size, Orientation orientation) {
  desktop::FramePublisher& publisher = section().publisher;
  if (!publisher.available()) {
    state.SkipWithError(publisher.error().c_str());
    return;
  }
  // The picture is made before the loop, so only publishing is timed.
  const std::vector<std::uint8_t> pixels = picture(size);
  const desktop::RgbaView frame{pixels, size.width, size.height};
  for (auto _ : state) {
    const bool published = publisher.publish(frame, orientation.rotation, orientation.mirror_horizontal,
                                             orientation.mirror_vertical, 30, 0);
    benchmark::DoNotOptimize(published);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * static_cast<std::int64_t>(pixels.size()));
}

// The same bytes copied into a slot of the same mapping, alternating slots
// like the publisher does.
void copy_baseline(benchmark::State& state, Size size) {
  auto& memory = section();
  if (!memory.publisher.available()) {
    state.SkipWithError(memory.publisher.error().c_str());
    return;
  }
  // section() has already run, so this attaches a second mapping to the publisher's section by
  // name rather than using private memory.
  auto mapping = platform::SharedMemory::create_or_open(memory.names.section, sf::kSectionSize);
  if (!mapping) {
    state.SkipWithError(mapping.error().c_str());
    return;
  }
  const std::vector<std::uint8_t> pixels = picture(size);
  std::uint32_t slot = 0;
  for (auto _ : state) {
    // Flips between 0 and 1; the first copy goes to slot 1.
    slot ^= 1u;
    std::uint8_t* target = sf::pixels_of(sf::slot_of(mapping->data(), slot));
    std::memcpy(target, pixels.data(), pixels.size());
    benchmark::ClobberMemory();
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * static_cast<std::int64_t>(pixels.size()));
}

int register_benchmarks() {
  for (const Size& size : kSizes) {
    const std::string dimensions = std::to_string(size.width) + "x" + std::to_string(size.height);
    // Names come out as "memcpy/1920x1080" and "publish/1920x1080/rotate90", with the baseline
    // ahead of its seven orientations. Real time makes the rates follow the wall clock instead of
    // CPU time.
    benchmark::RegisterBenchmark(("memcpy/" + dimensions).c_str(), copy_baseline, size)
        ->Unit(benchmark::kMillisecond)
        ->UseRealTime();
    for (const Orientation& orientation : kOrientations) {
      benchmark::RegisterBenchmark(("publish/" + dimensions + "/" + orientation.label).c_str(), publish, size,
                                   orientation)
          ->Unit(benchmark::kMillisecond)
          ->UseRealTime();
    }
  }
  return 0;
}

// This initialiser runs before main, which is needed because BENCHMARK_MAIN runs only what has
// been registered by then.
const int registered = register_benchmarks();

}  // namespace

BENCHMARK_MAIN();
