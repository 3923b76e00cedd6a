// The test camera's costs: one 960 x 540 picture by the renderer beside the
// straightforward scalar form of the same formulas (the tests' reference, in
// float), and the music generator against real time. Process CPU time; run
// the rounds interleaved so that both sides of the ratio see the same load:
//   build/bench/testcam_bench --benchmark_repetitions=7
//     --benchmark_enable_random_interleaving=true --benchmark_report_aggregates_only=true
// and divide the medians (straightforward / renderer).
#include <benchmark/benchmark.h>

#include <chrono>
#include <vector>

#include "desktop/testcam/music_generator.h"
#include "desktop/testcam/scene_renderer.h"
#include "desktop/testcam/test_camera_device.h"
#include "tests/desktop/testcam/reference_scene.h"

namespace {

using namespace quillonex::desktop;
using quillonex::ActiveCameraState;
using Clock = SceneRenderer::Clock;
constexpr auto kFrame = std::chrono::microseconds(33'333);

// A running picture: past the intro, meshes and motes at full level.
void BM_RenderPicture(benchmark::State& state) {
  const ActiveCameraState camera = test_camera_initial_state(30, true);
  SceneRenderer renderer;
  Clock::time_point now{};
  for (int k = 0; k < 60; ++k) renderer.render(camera, now += kFrame);
  for (auto _ : state) {
    auto picture = renderer.render(camera, now += kFrame);
    benchmark::DoNotOptimize(picture.data());
  }
  state.SetLabel("level " + std::to_string(renderer.level()));
}
BENCHMARK(BM_RenderPicture)->Unit(benchmark::kMillisecond)->MeasureProcessCPUTime();

// The same moment drawn one pixel at a time with std:: maths.
void BM_RenderStraightforward(benchmark::State& state) {
  const ActiveCameraState camera = test_camera_initial_state(30, true);
  SceneRenderer renderer;
  Clock::time_point now{};
  for (int k = 0; k < 60; ++k) renderer.render(camera, now += kFrame);
  const reference::Moment moment{renderer.animation_time(), renderer.level(), 0, std::nullopt};
  reference::Scene<float> straightforward;
  for (auto _ : state) {
    auto picture = straightforward.draw(camera, moment);
    benchmark::DoNotOptimize(picture.data());
  }
}
BENCHMARK(BM_RenderStraightforward)->Unit(benchmark::kMillisecond)->MeasureProcessCPUTime();

// Ten seconds of 48 kHz stereo in the task's chunk size of about 12 ms.
void BM_MusicTenSeconds(benchmark::State& state) {
  MusicGenerator music(48'000);
  std::vector<std::int16_t> chunk(2 * 576);
  for (auto _ : state) {
    for (int k = 0; k < 10 * 48'000 / 576; ++k) music.generate(chunk);
    benchmark::DoNotOptimize(chunk.data());
  }
  state.counters["real_time_factor"] = benchmark::Counter(10.0 * static_cast<double>(state.iterations()),
                                                          benchmark::Counter::kIsRate);
}
BENCHMARK(BM_MusicTenSeconds)->Unit(benchmark::kMillisecond)->MeasureProcessCPUTime();

// The idle picture: background, bands and tone map only.
void BM_IdlePicture(benchmark::State& state) {
  for (auto _ : state) {
    auto picture = idle_picture();
    benchmark::DoNotOptimize(picture.data());
  }
}
BENCHMARK(BM_IdlePicture)->Unit(benchmark::kMillisecond)->MeasureProcessCPUTime();

}  // namespace

BENCHMARK_MAIN();
