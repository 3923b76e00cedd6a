// The PipeWire camera's cost and delay at 1080p30, against the section
// publication it rides on, measured in the same run:
//   CPU per picture   this process's CPU time (user + system, every thread:
//                     the publishing thread's conversion and the PipeWire
//                     thread's copy) per published picture, in rounds that
//                     alternate "section only" (the camera switched off) and
//                     "section + PipeWire" (the camera on, one gst-launch-1.0
//                     pipewiresrc ! fakesink client streaming, whose own CPU
//                     is not counted), per format the client asks for;
//                     medians over the rounds, and the extra cost as a ratio
//                     to the section publication
//   latency           publication to the client's buffer: a client stream in
//                     this process takes each buffer and compares the
//                     monotonic clock with the publication time the camera
//                     puts in the buffer's header; median and 90th percentile
// Needs a PipeWire session (bench/pipewire_output.sh starts a private one).
//   build/bench/pipewire_output_bench [--rounds 5] [--seconds 3]
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <iostream>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <pipewire/pipewire.h>
#include <spa/buffer/meta.h>
#include <spa/param/video/format-utils.h>
#include <spa/pod/builder.h>

#include "desktop/pipewire/camera_node.h"
#include "desktop/publish/picture_output.h"
#include "desktop/publish/system_camera.h"
#include "platform/log.h"

extern char** environ;

namespace {

using namespace quillonex;
using Clock = std::chrono::steady_clock;
constexpr std::uint32_t kWidth = 1920, kHeight = 1080, kFps = 30;

double process_cpu_seconds() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  return double(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) + (usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

double median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  return values.empty() ? 0 : values[values.size() / 2];
}

// Two different pictures, published alternately (a gradient and its inverse).
std::vector<std::vector<std::uint8_t>> make_pictures() {
  std::vector<std::vector<std::uint8_t>> pictures(2, std::vector<std::uint8_t>(std::size_t{kWidth} * kHeight * 4));
  for (std::uint32_t y = 0; y < kHeight; ++y) {
    for (std::uint32_t x = 0; x < kWidth; ++x) {
      std::uint8_t* p = &pictures[0][(std::size_t{y} * kWidth + x) * 4];
      p[0] = static_cast<std::uint8_t>(x);
      p[1] = static_cast<std::uint8_t>(y);
      p[2] = static_cast<std::uint8_t>(x + y);
      p[3] = 255;
      std::uint8_t* q = &pictures[1][(std::size_t{y} * kWidth + x) * 4];
      for (int c = 0; c < 3; ++c) q[c] = static_cast<std::uint8_t>(255 - p[c]);
      q[3] = 255;
    }
  }
  return pictures;
}

// Publishes at kFps for `seconds`; CPU seconds per picture.
double publish_round(desktop::PictureOutput& output, const std::vector<std::vector<std::uint8_t>>& pictures,
                     double seconds) {
  desktop::OutputSettings settings;
  settings.virtual_camera_output = true;  // no preview: the window is not part of this
  const int count = static_cast<int>(seconds * kFps);
  const double cpu_before = process_cpu_seconds();
  auto next = Clock::now();
  for (int index = 0; index < count; ++index) {
    const desktop::RgbaView picture{pictures[index % 2], kWidth, kHeight};
    output.present({kWidth, kHeight, picture, {}}, settings, 0);
    next += std::chrono::microseconds(1'000'000 / kFps);
    std::this_thread::sleep_until(next);
  }
  return (process_cpu_seconds() - cpu_before) / count;
}

// A gst-launch-1.0 client reading the camera in `format` at `rate` pictures
// a second until it is ended.
pid_t start_client(const std::string& format, std::uint32_t rate) {
  const std::string caps = "video/x-raw,format=" + format + ",framerate=" + std::to_string(rate) + "/1";
  std::vector<std::string> words = {"gst-launch-1.0", "-q", "pipewiresrc", "target-object=harbinova-camera", "!",
                                    caps, "!", "fakesink", "sync=false"};
  std::vector<char*> argv;
  for (std::string& word : words) argv.push_back(word.data());
  argv.push_back(nullptr);
  pid_t pid = 0;
  if (posix_spawnp(&pid, argv[0], nullptr, nullptr, argv.data(), environ) != 0) return 0;
  return pid;
}

void stop_client(pid_t pid) {
  kill(pid, SIGINT);
  int status = 0;
  waitpid(pid, &status, 0);
}

// ---- the in-process client of the latency measurement -------------------------------

struct LatencyClient {
  pw_thread_loop* loop = nullptr;
  pw_stream* stream = nullptr;
  spa_hook listener{};
  std::uint32_t rate = kFps;
  std::mutex mutex;
  std::vector<double> latencies_ms;

  static void on_process(void* self) {
    auto* client = static_cast<LatencyClient*>(self);
    pw_buffer* buffer = pw_stream_dequeue_buffer(client->stream);
    if (buffer == nullptr) return;
    const auto now = std::chrono::duration_cast<std::chrono::nanoseconds>(Clock::now().time_since_epoch()).count();
    if (auto* header = static_cast<spa_meta_header*>(
            spa_buffer_find_meta_data(buffer->buffer, SPA_META_Header, sizeof(spa_meta_header)))) {
      std::lock_guard lock(client->mutex);
      client->latencies_ms.push_back(double(now - header->pts) / 1e6);
    }
    pw_stream_queue_buffer(client->stream, buffer);
  }

  // The buffers are to carry the header with the publication time.
  static void on_param_changed(void* self, std::uint32_t id, const spa_pod* param) {
    if (id != SPA_PARAM_Format || param == nullptr) return;
    auto* client = static_cast<LatencyClient*>(self);
    std::uint8_t storage[256];
    spa_pod_builder builder = SPA_POD_BUILDER_INIT(storage, sizeof storage);
    const spa_pod* params[1] = {static_cast<const spa_pod*>(spa_pod_builder_add_object(
        &builder, SPA_TYPE_OBJECT_ParamMeta, SPA_PARAM_Meta, SPA_PARAM_META_type, SPA_POD_Id(SPA_META_Header),
        SPA_PARAM_META_size, SPA_POD_Int(static_cast<int>(sizeof(spa_meta_header)))))};
    pw_stream_update_params(client->stream, params, 1);
  }

  bool start() {
    loop = pw_thread_loop_new("latency-client", nullptr);
    pw_thread_loop_lock(loop);
    pw_thread_loop_start(loop);
    static const pw_stream_events events = [] {
      pw_stream_events e{};
      e.version = PW_VERSION_STREAM_EVENTS;
      e.process = on_process;
      e.param_changed = on_param_changed;
      return e;
    }();
    stream = pw_stream_new_simple(pw_thread_loop_get_loop(loop), "latency-client",
                                  pw_properties_new(PW_KEY_MEDIA_TYPE, "Video", PW_KEY_MEDIA_CATEGORY, "Capture",
                                                    PW_KEY_TARGET_OBJECT, desktop::pipewire::kCameraNodeName, nullptr),
                                  &events, this);
    std::uint8_t storage[1024];
    spa_pod_builder builder = SPA_POD_BUILDER_INIT(storage, sizeof storage);
    spa_rectangle size{kWidth, kHeight};
    spa_fraction rate{this->rate, 1};
    const spa_pod* params[1] = {static_cast<const spa_pod*>(spa_pod_builder_add_object(
        &builder, SPA_TYPE_OBJECT_Format, SPA_PARAM_EnumFormat, SPA_FORMAT_mediaType, SPA_POD_Id(SPA_MEDIA_TYPE_video),
        SPA_FORMAT_mediaSubtype, SPA_POD_Id(SPA_MEDIA_SUBTYPE_raw), SPA_FORMAT_VIDEO_format,
        SPA_POD_Id(SPA_VIDEO_FORMAT_I420), SPA_FORMAT_VIDEO_size, SPA_POD_Rectangle(&size), SPA_FORMAT_VIDEO_framerate,
        SPA_POD_Fraction(&rate)))};
    const int connected = pw_stream_connect(
        stream, PW_DIRECTION_INPUT, PW_ID_ANY,
        static_cast<pw_stream_flags>(PW_STREAM_FLAG_AUTOCONNECT | PW_STREAM_FLAG_MAP_BUFFERS), params, 1);
    pw_thread_loop_unlock(loop);
    return connected >= 0;
  }

  ~LatencyClient() {
    if (loop == nullptr) return;
    pw_thread_loop_stop(loop);
    if (stream != nullptr) pw_stream_destroy(stream);
    pw_thread_loop_destroy(loop);
  }
};

bool wait_streaming(const desktop::SystemCamera& camera, std::chrono::seconds limit) {
  const auto deadline = Clock::now() + limit;
  while (camera.status().state != desktop::SystemCameraStatus::State::kStreaming) {
    if (Clock::now() > deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return true;
}

// The in-process client at `rate`: how many of the pictures published over
// `seconds` it receives, and their latency.
bool measure_client(const desktop::SystemCamera& camera, desktop::PictureOutput& publisher,
                    const std::vector<std::vector<std::uint8_t>>& pictures, double seconds, std::uint32_t rate) {
  LatencyClient client;
  client.rate = rate;
  if (!client.start()) {
    std::cerr << "pipewire_output_bench: the latency client could not connect\n";
    return false;
  }
  std::thread warm([&] { publish_round(publisher, pictures, 1.0); });
  const bool streaming = wait_streaming(camera, std::chrono::seconds(10));
  warm.join();
  if (!streaming) {
    std::cerr << "pipewire_output_bench: the latency client never streamed\n";
    return false;
  }
  {
    std::lock_guard lock(client.mutex);
    client.latencies_ms.clear();
  }
  publish_round(publisher, pictures, seconds);
  std::vector<double> latencies;
  {
    std::lock_guard lock(client.mutex);
    latencies = client.latencies_ms;
  }
  std::sort(latencies.begin(), latencies.end());
  if (latencies.empty()) {
    std::cerr << "pipewire_output_bench: no buffer reached the latency client\n";
    return false;
  }
  const auto published = static_cast<std::size_t>(seconds * kFps);
  std::printf("client at %u/1 (I420): %zu of %zu published pictures received; latency publication -> client buffer "
              "median %.2f ms, p90 %.2f ms\n",
              rate, latencies.size(), published, latencies[latencies.size() / 2], latencies[latencies.size() * 9 / 10]);
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  int rounds = 5;
  double seconds = 3;
  for (int i = 1; i + 1 < argc; i += 2) {
    if (std::strcmp(argv[i], "--rounds") == 0) rounds = std::atoi(argv[i + 1]);
    if (std::strcmp(argv[i], "--seconds") == 0) seconds = std::atof(argv[i + 1]);
  }
  log::install(*log::LogFilter::parse("warn"));
  pw_init(nullptr, nullptr);
  const auto pictures = make_pictures();
  desktop::SharedFrameNames names{"QxPwBenchSect" + std::to_string(getpid()), "QxPwBenchEvt" + std::to_string(getpid())};
  // The camera outlives the output that hands it pictures.
  std::unique_ptr<desktop::SystemCamera> camera = desktop::open_system_camera();
  desktop::PictureOutput publisher = desktop::PictureOutput::open(names);
  if (!publisher.available() || !camera) {
    std::cerr << "pipewire_output_bench: no section or no camera\n";
    return 1;
  }
  publisher.set_frame_rate(kFps);
  publisher.add_sink(*camera);

  std::printf("1080p30, %d rounds of %.1f s; CPU ms per picture (medians)\n", rounds, seconds);
  struct Row {
    const char* format;
    std::uint32_t rate;
  };
  for (const Row row : {Row{"I420", 30}, Row{"I420", 15}, Row{"NV12", 30}, Row{"BGRx", 30}}) {
    std::vector<double> section_only, with_pipewire;
    for (int round = 0; round < rounds; ++round) {
      camera->set_enabled(false);
      std::this_thread::sleep_for(std::chrono::milliseconds(300));
      section_only.push_back(publish_round(publisher, pictures, seconds));
      camera->set_enabled(true);
      const pid_t client = start_client(row.format, row.rate);
      // Pictures flow while the client connects; the round starts once it streams.
      std::thread warm([&] { publish_round(publisher, pictures, 1.0); });
      const bool streaming = wait_streaming(*camera, std::chrono::seconds(10));
      warm.join();
      if (!streaming) {
        stop_client(client);
        std::cerr << "pipewire_output_bench: the client never streamed\n";
        return 1;
      }
      with_pipewire.push_back(publish_round(publisher, pictures, seconds));
      stop_client(client);
    }
    const double base = median(section_only);
    const double both = median(with_pipewire);
    std::printf("%-5s %3u/1 section %.3f ms, section + PipeWire %.3f ms: PipeWire adds %.3f ms = %.2f x the section\n",
                row.format, row.rate, base * 1e3, both * 1e3, (both - base) * 1e3, (both - base) / base);
  }

  camera->set_enabled(true);
  for (std::uint32_t rate : {kFps, kFps / 2}) {
    if (!measure_client(*camera, publisher, pictures, seconds * rounds, rate)) return 1;
  }
  return 0;
}
