// End-to-end receive path: a phone played by this program replays H.264
// made by the phone simulator's encoder, encrypted, at 30 fps over loopback
// to quillonex_cli (each frame stamped when it is sent, as a phone stamps
// at capture), and this program watches the shared frame section like a
// virtual camera would. The stream is encoded before the run so that the
// encoder's speed on a busy machine does not become the receiver's latency.
// Reported per size (one run each):
//   latency_median_ms / latency_p99_ms  wall clock at publication (event
//                                       seen) minus the frame's capture
//                                       timestamp carried in the slot
//   cli_cpu_ms_per_frame                the receiver's CPU time (user+system)
//                                       per published picture
//   ffmpeg_cpu_ms_per_frame             `ffmpeg -threads 1` decoding the same
//                                       encoder's stream to a null sink, per
//                                       picture, in the same run (baseline)
//   cpu_ratio                           cli / ffmpeg
//   rss_mb                              the receiver's peak resident memory
//   published_fps                       pictures published per second
// Run by hand: build/bench/session_latency_bench (takes about a minute).
#include <benchmark/benchmark.h>

#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "platform/named_event.h"
#include "platform/shared_memory.h"
#include "protocol/frame.h"
#include "protocol/media_payload.h"
#include "shared/shared_frame.h"
#include "tests/tools/child_process.h"
#include "tools/phone_sim/phone_handshake.h"
#include "tools/phone_sim/video_source.h"
#include "transport/framing.h"

#include <asio/co_spawn.hpp>
#include <asio/detached.hpp>
#include <asio/io_context.hpp>
#include <asio/steady_timer.hpp>
#include <asio/this_coro.hpp>
#include <asio/use_awaitable.hpp>

namespace {

using namespace quillonex;
namespace sf = shared_frame;
using Clock = std::chrono::steady_clock;

constexpr auto kWarmUp = std::chrono::seconds(3);
constexpr auto kMeasure = std::chrono::seconds(12);
constexpr std::uint32_t kBitrateKbps = 6000;
constexpr int kStreamPictures = 120;

std::string build_dir() {
  char path[4096] = {};
  const ssize_t length = ::readlink("/proc/self/exe", path, sizeof(path) - 1);
  std::string exe(path, length > 0 ? static_cast<std::size_t>(length) : 0);
  exe = exe.substr(0, exe.rfind('/'));     // .../bench
  return exe.substr(0, exe.rfind('/'));    // the build directory
}

// utime + stime of `pid` in milliseconds.
double cpu_ms_of(pid_t pid) {
  std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
  std::string text((std::istreambuf_iterator<char>(stat)), {});
  std::istringstream fields(text.substr(text.rfind(')') + 2));
  std::string field;
  double utime = 0, stime = 0;
  for (int index = 3; fields >> field; ++index) {
    if (index == 14) utime = std::stod(field);
    if (index == 15) {
      stime = std::stod(field);
      break;
    }
  }
  return (utime + stime) * 1000.0 / static_cast<double>(::sysconf(_SC_CLK_TCK));
}

// The child of this process whose command name is `name` (the test helper
// that starts it does not expose the id); -1 when there is none.
pid_t child_named(const std::string& name) {
  for (const auto& entry : std::filesystem::directory_iterator("/proc")) {
    const std::string pid_text = entry.path().filename().string();
    if (pid_text.find_first_not_of("0123456789") != std::string::npos) continue;
    std::ifstream stat(entry.path() / "stat");
    std::string text((std::istreambuf_iterator<char>(stat)), {});
    const auto open = text.find('('), close = text.rfind(')');
    if (open == std::string::npos || close == std::string::npos) continue;
    std::istringstream rest(text.substr(close + 2));
    char state_letter = 0;
    pid_t parent = 0;
    rest >> state_letter >> parent;
    if (parent == ::getpid() && text.substr(open + 1, close - open - 1) == name) return std::stoi(pid_text);
  }
  return -1;
}

double peak_rss_mb_of(pid_t pid) {
  std::ifstream status("/proc/" + std::to_string(pid) + "/status");
  std::string line;
  while (std::getline(status, line)) {
    if (line.rfind("VmHWM:", 0) == 0) return std::stod(line.substr(6)) / 1024.0;
  }
  return 0;
}

// The simulator's encoder's frames, one group per 30 fps tick (parameter
// sets travel with their key frame), and the same stream as an Annex B file.
struct EncodedStream {
  std::vector<std::vector<phone_sim::VideoPayload>> ticks;
  std::string annex_b_path;
  int pictures = 0;
};

EncodedStream encode_stream(std::uint32_t width, std::uint32_t height, int pictures) {
  EncodedStream stream;
  phone_sim::VideoSourceSettings settings;
  settings.codec = VideoCodec::H264;
  settings.width = width;
  settings.height = height;
  settings.fps = 30;
  settings.bitrate_kbps = kBitrateKbps;
  settings.keyframe_interval_frames = 60;  // `pictures` is a multiple: the replay loops on a key frame
  auto source = phone_sim::VideoSource::create(settings);
  if (!source) return stream;
  stream.annex_b_path = "/tmp/quillonex_session_latency_" + std::to_string(::getpid()) + ".h264";
  std::ofstream file(stream.annex_b_path, std::ios::binary);
  while (stream.pictures < pictures) {
    auto tick = (*source)->next_frames();
    for (const auto& frame : tick) {
      file.write(reinterpret_cast<const char*>(frame.payload.data()), static_cast<std::streamsize>(frame.payload.size()));
      if (!is_codec_config(frame.flags)) ++stream.pictures;
    }
    if (!tick.empty()) stream.ticks.push_back(std::move(tick));
  }
  return stream;
}

// The phone: answers the handshake with encryption, then sends the ticks in a
// loop at 30 fps until `stop`, each frame stamped as it is queued.
asio::awaitable<void> replay_phone(asio::ip::tcp::acceptor& acceptor, const EncodedStream& stream,
                                   const std::atomic<bool>& stop) {
  auto socket = co_await acceptor.async_accept(asio::use_awaitable);
  phone_sim::SimOptions options;
  options.name = "Replay Phone";
  auto handshake = co_await phone_sim::answer_handshake(socket, options);
  if (!handshake) co_return;
  FramedLink link = spawn_framed_link(std::move(socket), handshake->cipher);
  // The desktop's few Pings and commands are left unread (its queue of 8 and
  // the socket buffers hold a run's worth).
  asio::steady_timer timer(co_await asio::this_coro::executor);
  auto next_tick = Clock::now();
  std::uint32_t sequence = 1;
  for (std::size_t index = 0; !stop.load(); ++index) {
    for (const auto& encoded : stream.ticks[index % stream.ticks.size()]) {
      StreamFrame frame;
      frame.packet_type = PacketType::VideoFrame;
      frame.flags = encoded.flags;
      frame.sequence = sequence++;
      frame.timestamp_us = wall_clock_us();
      frame.payload = SharedBytes::copy_of(encoded.payload);
      if (!co_await link.outgoing.send(std::move(frame))) co_return;
    }
    next_tick += std::chrono::microseconds(33'333);
    timer.expires_at(next_tick);
    co_await timer.async_wait(asio::use_awaitable);
  }
}

// CPU time of `ffmpeg -threads 1` decoding `path` to a null sink, in ms.
double ffmpeg_decode_cpu_ms(const std::string& path) {
  const pid_t child = ::fork();
  if (child == 0) {
    ::execlp("ffmpeg", "ffmpeg", "-hide_banner", "-loglevel", "error", "-threads", "1", "-f", "h264", "-i",
             path.c_str(), "-f", "null", "-", static_cast<char*>(nullptr));
    ::_exit(127);
  }
  int status = 0;
  rusage usage{};
  ::wait4(child, &status, 0, &usage);
  auto ms = [](const timeval& t) { return static_cast<double>(t.tv_sec) * 1000.0 + static_cast<double>(t.tv_usec) / 1000.0; };
  return ms(usage.ru_utime) + ms(usage.ru_stime);
}

double percentile(std::vector<double> values, double fraction) {
  if (values.empty()) return 0;
  std::sort(values.begin(), values.end());
  const auto index = static_cast<std::size_t>(fraction * static_cast<double>(values.size() - 1) + 0.5);
  return values[std::min(index, values.size() - 1)];
}

void session_latency(benchmark::State& state) {
  const auto width = static_cast<std::uint32_t>(state.range(0));
  const auto height = static_cast<std::uint32_t>(state.range(1));
  const std::string bin = build_dir();
  const std::string suffix = std::to_string(::getpid());
  const std::string section_name = "QxLatencyBenchSect_" + suffix, event_name = "QxLatencyBenchEvt_" + suffix;
  for (auto _ : state) {
    state.PauseTiming();
    const EncodedStream stream = encode_stream(width, height, kStreamPictures);
    state.ResumeTiming();
    if (stream.ticks.empty()) {
      state.SkipWithError("cannot encode the stream");
      return;
    }
    // The phone's run time is left behind when the run ends, with whatever
    // its link tasks were waiting on (destroying it would tear them down
    // mid-operation); one per size, for the life of this program.
    auto* phone_io = new asio::io_context;
    auto* acceptor = new asio::ip::tcp::acceptor(*phone_io, {asio::ip::make_address("127.0.0.1"), 0});
    const auto port = std::optional<std::uint16_t>(acceptor->local_endpoint().port());
    auto stop_phone = std::make_shared<std::atomic<bool>>(false);
    auto stream_kept = std::make_shared<EncodedStream>(stream);
    asio::co_spawn(*phone_io, replay_phone(*acceptor, *stream_kept, *stop_phone), asio::detached);
    std::thread phone_thread([phone_io, stop_phone, stream_kept] {
      while (!stop_phone->load()) phone_io->run_for(std::chrono::milliseconds(100));
    });
    auto event = platform::NamedEvent::create_or_open(event_name);
    testing::ChildProcess cli({bin + "/tools/cli/quillonex_cli", "--no-audio", "--section", section_name, "--event",
                               event_name, "wifi", "127.0.0.1:" + std::to_string(*port)});
    std::optional<platform::SharedMemory> section;
    const auto give_up = Clock::now() + std::chrono::seconds(20);
    while (!section && Clock::now() < give_up) {
      if (auto opened = platform::SharedMemory::open_read_only(section_name, sf::kSectionSize)) section.emplace(std::move(*opened));
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    if (!section || !event) {
      state.SkipWithError("no section");
      return;
    }
    const pid_t cli_pid = child_named("quillonex_cli");
    const void* base = section->data();
    const auto* header = sf::header_of(base);

    std::vector<double> latencies_ms;
    std::uint64_t last_sequence = 0, first_sequence = 0;
    double cpu_start = 0;
    const auto warm_until = Clock::now() + kWarmUp;
    const auto measure_until = warm_until + kMeasure;
    bool measuring = false;
    while (Clock::now() < measure_until) {
      if (event->wait(std::chrono::milliseconds(100)) != platform::NamedEvent::WaitResult::kSignalled) continue;
      const std::uint64_t now_us = wall_clock_us();
      const std::uint64_t sequence = header->sequence.load(std::memory_order_acquire);
      const std::uint32_t slot = header->active_slot.load(std::memory_order_acquire);
      if (header->has_frame.load(std::memory_order_acquire) == 0 || sequence == last_sequence) continue;
      last_sequence = sequence;
      const std::uint64_t captured_us = sf::slot_of(base, slot)->timestamp.load(std::memory_order_relaxed);
      if (!measuring && Clock::now() >= warm_until) {
        measuring = true;
        first_sequence = sequence;
        cpu_start = cpu_ms_of(cli_pid);
      }
      if (measuring && now_us >= captured_us) latencies_ms.push_back(static_cast<double>(now_us - captured_us) / 1000.0);
    }
    const double cli_cpu_ms = cpu_ms_of(cli_pid) - cpu_start;
    const double rss_mb = peak_rss_mb_of(cli_pid);
    const std::uint64_t published = last_sequence - first_sequence;
    cli.stop(SIGINT);
    stop_phone->store(true);
    phone_thread.join();
    platform::SharedMemory::remove(section_name);
    platform::NamedEvent::remove(event_name);

    const double ffmpeg_ms = ffmpeg_decode_cpu_ms(stream.annex_b_path) / stream.pictures;
    std::remove(stream.annex_b_path.c_str());

    const double cli_ms = published > 0 ? cli_cpu_ms / static_cast<double>(published) : 0;
    state.counters["latency_median_ms"] = percentile(latencies_ms, 0.5);
    state.counters["latency_p99_ms"] = percentile(latencies_ms, 0.99);
    state.counters["cli_cpu_ms_per_frame"] = cli_ms;
    state.counters["ffmpeg_cpu_ms_per_frame"] = ffmpeg_ms;
    state.counters["cpu_ratio"] = ffmpeg_ms > 0 ? cli_ms / ffmpeg_ms : 0;
    state.counters["rss_mb"] = rss_mb;
    state.counters["published_fps"] = static_cast<double>(published) / std::chrono::duration<double>(kMeasure).count();
    state.counters["samples"] = static_cast<double>(latencies_ms.size());
  }
}

BENCHMARK(session_latency)->Args({1920, 1080})->Args({3840, 2160})->Iterations(1)->Unit(benchmark::kSecond);

}  // namespace

BENCHMARK_MAIN();
