// Cost of making the 960 x 540 idle picture, done once when the window is
// created (target: at most 50 ms). Run:
//   build/bench/idle_picture_bench --benchmark_repetitions=5 --benchmark_report_aggregates_only=true
#include <benchmark/benchmark.h>

#include "desktop/view/idle_picture.h"

namespace {

void BM_MakeIdlePicture(benchmark::State& state) {
  for (auto _ : state) {
    auto picture = quillonex::desktop::view::make_idle_picture();
    benchmark::DoNotOptimize(picture.pixels.data());
  }
}

}  // namespace

BENCHMARK(BM_MakeIdlePicture)->Unit(benchmark::kMillisecond);

BENCHMARK_MAIN();
