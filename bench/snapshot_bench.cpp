// Cost of one snapshot of a 1920 x 1080 picture, against TurboJPEG encoding
// the same picture by itself:
//
//   BM_Snapshot1080p          the whole operation: open the shared section
//                             read-only, copy the picture out, encode (RGBX,
//                             4:2:0, quality 75), write the temporary file,
//                             rename it over the final name
//   BM_TurboJpegEncode1080p   tjCompress2 of the same RGBA picture with the
//                             same settings into a buffer TurboJPEG allocates
//   BM_SnapshotRatioToTurboJpeg
//                             both alternated in every iteration; counters
//                             ratio_wall and ratio_cpu are the medians of the
//                             per-iteration ratios (target: at most 1.2);
//                             _fresh releases the snapshot's kept buffers
//                             before each one (the first snapshot after a
//                             working-set trim)
//
// The files go to a temporary folder under /tmp (the same disk as the home
// folders on the build machine), each under a new name as when a user
// saves (removed again outside the timed parts). Run:
//   build/bench/snapshot_bench --benchmark_repetitions=5 --benchmark_report_aggregates_only=true
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <ctime>
#include <filesystem>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>
#include <turbojpeg.h>

#include "desktop/publish/frame_publisher.h"
#include "desktop/publish/snapshot.h"
#include "platform/named_event.h"
#include "platform/shared_memory.h"

namespace quillonex::desktop {
namespace {

constexpr std::uint32_t kWidth = 1920;
constexpr std::uint32_t kHeight = 1080;

// A camera-like picture: gradients, a sharp-edged block and fine texture.
std::vector<std::uint8_t> scene() {
  std::vector<std::uint8_t> pixels(std::size_t{kWidth} * kHeight * 4);
  for (std::uint32_t y = 0; y < kHeight; ++y) {
    for (std::uint32_t x = 0; x < kWidth; ++x) {
      std::uint8_t* p = &pixels[(std::size_t{y} * kWidth + x) * 4];
      const bool block = x > 600 && x < 1100 && y > 300 && y < 700;
      p[0] = static_cast<std::uint8_t>(block ? 220 : (x * 255) / kWidth);
      p[1] = static_cast<std::uint8_t>((y * 255) / kHeight);
      p[2] = static_cast<std::uint8_t>(128 + 90 * std::sin((x * 3 + y) / 17.0) + ((x * 7 + y * 13) % 11));
      p[3] = 255;
    }
  }
  return pixels;
}

// A published picture in a section of this process's own, and a folder for the files.
struct Fixture {
  Fixture()
      : pixels(scene()),
        folder(std::filesystem::temp_directory_path() / ("quillonex_snapshot_bench_" + std::to_string(::getpid()))) {
    names.section = "QuillonexBench_Snapshot_" + std::to_string(::getpid());
    names.event = names.section + "_event";
    publisher.emplace(FramePublisher::open(names));
    publisher->publish(RgbaView{pixels, kWidth, kHeight}, 0, false, false, 30, 1);
  }
  ~Fixture() {
    publisher.reset();
    platform::SharedMemory::remove(names.section);
    platform::NamedEvent::remove(names.event);
    std::error_code ignored;
    std::filesystem::remove_all(folder, ignored);
  }

  bool snapshot() {
    if (!snapshotter) snapshotter.emplace(names.section);
    // A new second every time, as when a user saves: no file is replaced.
    const SnapshotOutcome outcome = snapshotter->save(RgbaView{}, SnapshotTarget{folder, next_second++});
    if (outcome.saved) saved.push_back(*outcome.saved);
    return outcome.saved.has_value();
  }

  void remove_saved() {
    std::error_code ignored;
    for (const auto& path : saved) std::filesystem::remove(path, ignored);
    saved.clear();
  }

  void release_memory() {
    if (snapshotter) snapshotter->release_memory();
  }

  bool turbojpeg_encode() {
    unsigned char* jpeg = nullptr;
    unsigned long size = 0;
    const int failed = tjCompress2(handle, pixels.data(), int(kWidth), 0, int(kHeight), TJPF_RGBX, &jpeg, &size,
                                   TJSAMP_420, 75, 0);
    benchmark::DoNotOptimize(jpeg);
    tjFree(jpeg);
    return failed == 0;
  }

  std::vector<std::uint8_t> pixels;
  std::filesystem::path folder;
  SharedFrameNames names;
  std::optional<FramePublisher> publisher;
  std::optional<Snapshotter> snapshotter;
  std::uint64_t next_second = 1'700'000'000;
  std::vector<std::filesystem::path> saved;  // removed outside the timed parts
  tjhandle handle = tjInitCompress();
};

Fixture& fixture() {
  static Fixture instance;
  return instance;
}

double thread_cpu_seconds() {
  timespec now{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
  return double(now.tv_sec) + double(now.tv_nsec) * 1e-9;
}

double wall_seconds() {
  return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

double median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  return values.empty() ? 0 : values[values.size() / 2];
}

void BM_Snapshot1080p(benchmark::State& state) {
  for (auto _ : state) {
    if (!fixture().snapshot()) state.SkipWithError("snapshot failed");
    state.PauseTiming();
    fixture().remove_saved();
    state.ResumeTiming();
  }
}

void BM_TurboJpegEncode1080p(benchmark::State& state) {
  for (auto _ : state) {
    if (!fixture().turbojpeg_encode()) state.SkipWithError("tjCompress2 failed");
  }
}

// `fresh`: the snapshot's kept buffers are released before each snapshot
// (as after a working-set trim), so it pays for new memory every time.
void snapshot_ratio(benchmark::State& state, bool fresh) {
  std::vector<double> wall_ratios;
  std::vector<double> cpu_ratios;
  for (auto _ : state) {
    double wall = wall_seconds();
    double cpu = thread_cpu_seconds();
    if (!fixture().turbojpeg_encode()) state.SkipWithError("tjCompress2 failed");
    const double baseline_wall = wall_seconds() - wall;
    const double baseline_cpu = thread_cpu_seconds() - cpu;
    if (fresh) fixture().release_memory();
    wall = wall_seconds();
    cpu = thread_cpu_seconds();
    if (!fixture().snapshot()) state.SkipWithError("snapshot failed");
    wall_ratios.push_back((wall_seconds() - wall) / baseline_wall);
    cpu_ratios.push_back((thread_cpu_seconds() - cpu) / baseline_cpu);
    state.PauseTiming();
    fixture().remove_saved();
    state.ResumeTiming();
  }
  state.counters["ratio_wall"] = median(wall_ratios);
  state.counters["ratio_cpu"] = median(cpu_ratios);
}

void BM_SnapshotRatioToTurboJpeg(benchmark::State& state) { snapshot_ratio(state, false); }
void BM_SnapshotRatioToTurboJpeg_fresh(benchmark::State& state) { snapshot_ratio(state, true); }

}  // namespace
}  // namespace quillonex::desktop

BENCHMARK(quillonex::desktop::BM_SnapshotRatioToTurboJpeg)->Unit(benchmark::kMillisecond)->Iterations(41);
BENCHMARK(quillonex::desktop::BM_SnapshotRatioToTurboJpeg_fresh)->Unit(benchmark::kMillisecond)->Iterations(41);
BENCHMARK(quillonex::desktop::BM_Snapshot1080p)->Unit(benchmark::kMillisecond);
BENCHMARK(quillonex::desktop::BM_TurboJpegEncode1080p)->Unit(benchmark::kMillisecond);

BENCHMARK_MAIN();
