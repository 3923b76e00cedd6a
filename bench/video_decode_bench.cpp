// Cost of decoding a 1920 x 1080, 8 Mbit/s H.264 stream (High profile, as
// phones send it) into RGBA pictures, per frame:
//
//   BM_DecodeConvert/platform   libavcodec (our platform decoder) + BT.601 conversion
//   BM_DecodeConvert/openh264   OpenH264 + its conversion (the software fallback)
//   BM_DecodeOnly/platform      libavcodec without conversion (render off)
//   BM_FfmpegCliBaseline        `ffmpeg -threads 1` decoding the same stream to a
//                               null sink: its processor time, start-up removed (the
//                               whole stream minus a run with one frame)
//
// Compare the baseline's time with the CPU column of the others (the machine
// is shared, so wall-clock times carry other people's load).
//
// and the conversion of one 1080p picture beside a memcpy of the same RGBA size
// (…/best: the form the processor gets, AVX-512 or AVX2; …/avx2 and
// …/scalar: those forms alone).
// Counters: ms_per_frame, and held_back (pictures not returned by the call that
// fed them; 0 means one picture out per picture in).
//
// BM_RatioToFfmpeg_* and BM_ConvertRatioToMemcpy/* alternate ours and the
// baseline inside each iteration and report the median ratio (targets: at
// most 1.15 for decode + convert, at most 1.0 for the conversion).
//
// Compare medians from one run:  --benchmark_repetitions=5 --benchmark_report_aggregates_only=true
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <ctime>
#include <cstring>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>

#include "desktop/decode/video_decoder.h"
#include "desktop/decode/yuv_to_rgba.h"
#include "tools/phone_sim/video_source.h"

extern char** environ;

namespace {

using namespace quillonex;
using namespace quillonex::desktop;

constexpr std::uint32_t kWidth = 1920;
constexpr std::uint32_t kHeight = 1080;
constexpr int kStreamFrames = 90;

struct Stream {
  std::vector<phone_sim::VideoPayload> frames;
  int pictures = 0;
  std::string annex_b_path;  // the same stream as one file, for the ffmpeg baseline
};

bool stream_encoded = false;

const Stream& stream() {
  static const Stream encoded = [] {
    stream_encoded = true;
    Stream result;
    phone_sim::VideoSourceSettings settings;
    settings.codec = VideoCodec::H264;
    settings.width = kWidth;
    settings.height = kHeight;
    settings.bitrate_kbps = 8000;
    settings.keyframe_interval_frames = 60;
    auto source = phone_sim::VideoSource::create(settings);
    if (!source) {
      std::fprintf(stderr, "cannot encode the stream: %s\n", source.error().c_str());
      std::exit(1);
    }
    char path[] = "/tmp/quillonex_decode_bench_XXXXXX";
    const int fd = mkstemp(path);
    if (fd < 0) std::exit(1);
    close(fd);
    result.annex_b_path = path;
    std::ofstream file(path, std::ios::binary);
    for (int i = 0; i < kStreamFrames; ++i) {
      for (auto& frame : (*source)->next_frames()) {
        file.write(reinterpret_cast<const char*>(frame.payload.data()), static_cast<std::streamsize>(frame.payload.size()));
        if (!is_codec_config(frame.flags)) ++result.pictures;
        result.frames.push_back(std::move(frame));
      }
    }
    return result;
  }();
  return encoded;
}

// A platform without decoders: the chain decodes H.264 with OpenH264 from the first frame.
class NoPlatformDecoders final : public PlatformDecoders {
 public:
  PlatformDecoderLabels labels() const override { return {"none", "none", "none", "none"}; }
  DecoderProbe probe(VideoCodec) override { return {}; }
  Result<std::unique_ptr<PlatformDecoder>, PlatformDecodeError> create(VideoCodec) override {
    return unexpected(PlatformDecodeError{"none"});
  }
};

void decode_stream(benchmark::State& state, bool software, bool render) {
  const Stream& encoded = stream();
  const auto platform = software ? std::shared_ptr<PlatformDecoders>(std::make_shared<NoPlatformDecoders>())
                                 : system_platform_decoders();
  int held_back = 0;
  for (auto _ : state) {
    VideoDecoderChain chain(platform);
    held_back = 0;
    for (const auto& frame : encoded.frames) {
      auto picture = chain.decode(VideoCodec::H264, frame.payload, is_codec_config(frame.flags), render);
      if (render && !is_codec_config(frame.flags) && !picture) ++held_back;
      benchmark::DoNotOptimize(picture);
    }
  }
  state.counters["ms_per_frame"] = benchmark::Counter(
      static_cast<double>(encoded.pictures) * 1e-3, benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
  if (render) state.counters["held_back"] = held_back;
}

void BM_DecodeConvert_platform(benchmark::State& state) { decode_stream(state, false, true); }
void BM_DecodeConvert_openh264(benchmark::State& state) { decode_stream(state, true, true); }
void BM_DecodeOnly_platform(benchmark::State& state) { decode_stream(state, false, false); }

// Runs the ffmpeg program on the stream file, decoding `frames` pictures; the
// processor seconds (user + system) it used, comparable with the CPU column of
// our own benchmarks on a shared, busy machine.
double run_ffmpeg(int frames) {
  const std::string frame_count = std::to_string(frames);
  const std::string& input = stream().annex_b_path;
  std::vector<std::string> arguments = {"ffmpeg", "-nostdin", "-hide_banner", "-loglevel", "error", "-threads", "1",
                                        "-f", "h264", "-i", input, "-frames:v", frame_count, "-f", "null", "-"};
  std::vector<char*> argv;
  for (auto& argument : arguments) argv.push_back(argument.data());
  argv.push_back(nullptr);
  pid_t child = 0;
  if (posix_spawnp(&child, "ffmpeg", nullptr, nullptr, argv.data(), environ) != 0) return -1;
  int status = 0;
  rusage usage{};
  if (wait4(child, &status, 0, &usage) != child || !WIFEXITED(status) || WEXITSTATUS(status) != 0) return -1;
  const auto seconds = [](const timeval& time) { return double(time.tv_sec) + double(time.tv_usec) * 1e-6; };
  return seconds(usage.ru_utime) + seconds(usage.ru_stime);
}

void BM_FfmpegCliBaseline(benchmark::State& state) {
  const int pictures = stream().pictures;
  for (auto _ : state) {
    const double whole = run_ffmpeg(pictures);
    const double one = run_ffmpeg(1);
    if (whole < 0 || one < 0) {
      state.SkipWithError("ffmpeg did not run");
      return;
    }
    // The whole stream with the start-up and first picture taken off, scaled back to the full count.
    state.SetIterationTime((whole - one) * pictures / (pictures - 1));
  }
  state.counters["ms_per_frame"] = benchmark::Counter(
      static_cast<double>(pictures) * 1e-3, benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}

// ---- conversion alone ------------------------------------------------------------

struct Planes {
  std::vector<std::uint8_t> luma = std::vector<std::uint8_t>(std::size_t{kWidth} * kHeight);
  std::vector<std::uint8_t> u = std::vector<std::uint8_t>(std::size_t{kWidth / 2} * (kHeight / 2));
  std::vector<std::uint8_t> v = std::vector<std::uint8_t>(u.size());
  std::vector<std::uint8_t> uv = std::vector<std::uint8_t>(u.size() * 2);
  Planes() {
    for (std::size_t i = 0; i < luma.size(); ++i) luma[i] = static_cast<std::uint8_t>(i * 7 + i / kWidth);
    for (std::size_t i = 0; i < u.size(); ++i) {
      u[i] = static_cast<std::uint8_t>(i * 3);
      v[i] = static_cast<std::uint8_t>(i * 5 + 1);
      uv[2 * i] = u[i];
      uv[2 * i + 1] = v[i];
    }
  }
};

template <void (*Convert)(const Yuv420Picture&, std::uint8_t*), bool kNv12>
void BM_Convert1080p(benchmark::State& state) {
  static const Planes planes;
  const Yuv420Picture picture =
      kNv12 ? nv12_picture(planes.luma.data(), kWidth, planes.uv.data(), kWidth, kWidth, kHeight)
            : i420_picture(planes.luma.data(), kWidth, planes.u.data(), planes.v.data(), kWidth / 2, kWidth, kHeight);
  std::vector<std::uint8_t> rgba(std::size_t{kWidth} * kHeight * 4, 1);
  for (auto _ : state) {
    Convert(picture, rgba.data());
    benchmark::ClobberMemory();
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * static_cast<std::int64_t>(rgba.size()));
}

void BM_Memcpy1080pRgba(benchmark::State& state) {
  std::vector<std::uint8_t> source(std::size_t{kWidth} * kHeight * 4, 3);
  std::vector<std::uint8_t> target(source.size(), 1);
  for (auto _ : state) {
    std::memcpy(target.data(), source.data(), source.size());
    benchmark::ClobberMemory();
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * static_cast<std::int64_t>(source.size()));
}

// ---- interleaved ratios ------------------------------------------------------------
//
// The machine is shared and its load drifts within seconds, so separately run
// benchmarks are hard to compare. These alternate ours and the baseline inside
// every iteration and report the median of the per-iteration ratios.

double thread_cpu_seconds() {
  timespec now{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
  return double(now.tv_sec) + double(now.tv_nsec) * 1e-9;
}

double median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  return values.empty() ? 0 : values[values.size() / 2];
}

void ratio_to_ffmpeg(benchmark::State& state, bool software) {
  const Stream& encoded = stream();
  const auto platform = software ? std::shared_ptr<PlatformDecoders>(std::make_shared<NoPlatformDecoders>())
                                 : system_platform_decoders();
  std::vector<double> ratios;
  for (auto _ : state) {
    const double whole = run_ffmpeg(encoded.pictures);
    const double one = run_ffmpeg(1);
    if (whole < 0 || one < 0) {
      state.SkipWithError("ffmpeg did not run");
      return;
    }
    const double baseline = (whole - one) * encoded.pictures / (encoded.pictures - 1);
    const double start = thread_cpu_seconds();
    VideoDecoderChain chain(platform);
    for (const auto& frame : encoded.frames) {
      auto picture = chain.decode(VideoCodec::H264, frame.payload, is_codec_config(frame.flags), true);
      benchmark::DoNotOptimize(picture);
    }
    ratios.push_back((thread_cpu_seconds() - start) / baseline);
  }
  state.counters["ratio_to_ffmpeg"] = median(ratios);
}

void BM_RatioToFfmpeg_platform(benchmark::State& state) { ratio_to_ffmpeg(state, false); }
void BM_RatioToFfmpeg_openh264(benchmark::State& state) { ratio_to_ffmpeg(state, true); }

template <void (*Convert)(const Yuv420Picture&, std::uint8_t*)>
void BM_ConvertRatioToMemcpy(benchmark::State& state) {
  static const Planes planes;
  const Yuv420Picture picture =
      i420_picture(planes.luma.data(), kWidth, planes.u.data(), planes.v.data(), kWidth / 2, kWidth, kHeight);
  std::vector<std::uint8_t> source(std::size_t{kWidth} * kHeight * 4, 3);
  std::vector<std::uint8_t> target(source.size(), 1);
  std::vector<double> ratios;
  for (auto _ : state) {
    double copy_time = 0;
    double convert_time = 0;
    for (int round = 0; round < 5; ++round) {
      double start = thread_cpu_seconds();
      std::memcpy(target.data(), source.data(), source.size());
      benchmark::ClobberMemory();
      copy_time += thread_cpu_seconds() - start;
      start = thread_cpu_seconds();
      Convert(picture, target.data());
      benchmark::ClobberMemory();
      convert_time += thread_cpu_seconds() - start;
    }
    ratios.push_back(convert_time / copy_time);
  }
  state.counters["ratio_to_memcpy"] = median(ratios);
}

}  // namespace

BENCHMARK(BM_RatioToFfmpeg_platform)->Unit(benchmark::kMillisecond)->Iterations(7);
BENCHMARK(BM_RatioToFfmpeg_openh264)->Unit(benchmark::kMillisecond)->Iterations(5);
BENCHMARK_TEMPLATE(BM_ConvertRatioToMemcpy, convert_bt601_to_rgba)->Name("BM_ConvertRatioToMemcpy/bt601")->Iterations(40);
BENCHMARK_TEMPLATE(BM_ConvertRatioToMemcpy, convert_openh264_to_rgba)->Name("BM_ConvertRatioToMemcpy/openh264")->Iterations(40);
// The AVX2 forms, which processors without AVX-512 use: a baseline in the same run.
BENCHMARK_TEMPLATE(BM_ConvertRatioToMemcpy, convert_bt601_to_rgba_avx2)->Name("BM_ConvertRatioToMemcpy/bt601_avx2")->Iterations(40);
BENCHMARK_TEMPLATE(BM_ConvertRatioToMemcpy, convert_openh264_to_rgba_avx2)->Name("BM_ConvertRatioToMemcpy/openh264_avx2")->Iterations(40);
BENCHMARK(BM_FfmpegCliBaseline)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_DecodeConvert_platform)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_DecodeConvert_openh264)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_DecodeOnly_platform)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_Memcpy1080pRgba)->Unit(benchmark::kMicrosecond);
BENCHMARK_TEMPLATE(BM_Convert1080p, convert_bt601_to_rgba, true)->Name("BM_Convert1080p/bt601_nv12/best")->Unit(benchmark::kMicrosecond);
BENCHMARK_TEMPLATE(BM_Convert1080p, convert_bt601_to_rgba, false)->Name("BM_Convert1080p/bt601_i420/best")->Unit(benchmark::kMicrosecond);
BENCHMARK_TEMPLATE(BM_Convert1080p, convert_openh264_to_rgba, false)->Name("BM_Convert1080p/openh264_i420/best")->Unit(benchmark::kMicrosecond);
BENCHMARK_TEMPLATE(BM_Convert1080p, convert_bt601_to_rgba_avx2, false)->Name("BM_Convert1080p/bt601_i420/avx2")->Unit(benchmark::kMicrosecond);
BENCHMARK_TEMPLATE(BM_Convert1080p, convert_openh264_to_rgba_avx2, false)->Name("BM_Convert1080p/openh264_i420/avx2")->Unit(benchmark::kMicrosecond);
BENCHMARK_TEMPLATE(BM_Convert1080p, convert_bt601_to_rgba_scalar, true)->Name("BM_Convert1080p/bt601_nv12/scalar")->Unit(benchmark::kMicrosecond);
BENCHMARK_TEMPLATE(BM_Convert1080p, convert_openh264_to_rgba_scalar, false)->Name("BM_Convert1080p/openh264_i420/scalar")->Unit(benchmark::kMicrosecond);

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  if (stream_encoded) std::remove(stream().annex_b_path.c_str());
  return 0;
}
