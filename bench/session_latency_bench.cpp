// End-to-end receive path: a phone played by this program replays H.264
// made by the phone simulator's encoder, encrypted, at 30 fps over loopback
// to quillonex_cli (each frame stamped when it is sent, as a phone stamps
// at capture), and this program watches the shared frame section like a
// virtual camera would. The stream is encoded before the run so that the
// encoder's speed on a busy machine does not become the receiver's latency.
//
// Rounds alternate the sizes (1080p, 4K) so that both see the same changes
// of the machine's load; every figure is the median over the rounds, the
// receiver's figures and their baselines always taken in the same round:
//   latency_median_ms / latency_p99_ms  wall clock at publication (event
//                                       seen) minus the frame's capture
//                                       timestamp carried in the slot
//   latency_p99_last10s_ms              the same p99 over the run's last 10 s
//                                       (does the delay stay bounded?)
//   cli_cpu_ms_per_frame                the receiver's CPU time (user+system)
//                                       per published picture
//   ffmpeg_cpu_ms_per_frame             `ffmpeg -threads 1` decoding the same
//                                       stream back to back to a null sink,
//                                       start-up removed (the whole stream
//                                       minus a run with one picture)
//   ffmpeg_paced_cpu_ms_per_frame       the same paced like the stream
//                                       (`-re`, 30 fps): the same idle gaps
//                                       and cold caches as the receiver
//   cpu_ratio / cpu_ratio_paced         cli / each baseline
//   rss_mb                              the receiver's peak resident memory
//   published_fps                       pictures published per second
//   keyframe_requests                   request_keyframe commands the phone
//                                       received (one opens every session)
//   load1                               the 1-minute load average at the end
// Settings (environment):
//   QX_ROUNDS=5          rounds
//   QX_MEASURE_S=12      measured seconds per run (after 3 s of warm-up)
//   QX_SIZES=1080,4k     which sizes
//   QX_BUSY=0            busy-looping processes competing with the receiver
//   QX_CLI_CPUS=         CPU list (taskset) for the receiver and the busy
//                        processes, e.g. 0 for one shared core
// Run by hand: build/bench/session_latency_bench (about a minute per round).
#include <benchmark/benchmark.h>

#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "platform/named_event.h"
#include "platform/shared_memory.h"
#include "protocol/camera_command.h"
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
  stream.annex_b_path = "/tmp/quillonex_session_latency_" + std::to_string(::getpid()) + "_" +
                        std::to_string(width) + ".h264";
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

// The first tick at or after `index` (cyclically) that starts a key frame.
std::size_t next_key_tick(const EncodedStream& stream, std::size_t index) {
  for (std::size_t step = 0; step < stream.ticks.size(); ++step) {
    const std::size_t tick = (index + step) % stream.ticks.size();
    for (const auto& frame : stream.ticks[tick]) {
      if (is_keyframe(frame.flags) && !is_codec_config(frame.flags)) return tick;
    }
  }
  return index % stream.ticks.size();
}

// Reads the desktop's frames until the link ends and notes each
// request_keyframe command (Pings are left unanswered: the receiver does not
// need their answers).
asio::awaitable<void> note_keyframe_requests(FrameReceiver& incoming, std::shared_ptr<std::atomic<int>> requests) {
  for (;;) {
    auto item = co_await incoming.receive();
    if (!item || !item->has_value()) co_return;
    const StreamFrame& frame = **item;
    if (frame.packet_type != PacketType::Command) continue;
    const auto command = parse_command(frame.payload);
    if (command && std::holds_alternative<RequestKeyframe>(*command)) requests->fetch_add(1);
  }
}

// The phone: answers the handshake with encryption, then sends the ticks in a
// loop at 30 fps until `stop`, each frame stamped as it is queued. A
// request_keyframe is answered as a phone does, with a key frame at the next
// tick: the replay jumps to the stream's next key frame (the pictures in
// between are never sent, as a phone's encoder would not have made them).
asio::awaitable<void> replay_phone(asio::ip::tcp::acceptor& acceptor, const EncodedStream& stream,
                                   const std::atomic<bool>& stop, std::shared_ptr<std::atomic<int>> requests) {
  auto socket = co_await acceptor.async_accept(asio::use_awaitable);
  phone_sim::SimOptions options;
  options.name = "Replay Phone";
  auto handshake = co_await phone_sim::answer_handshake(socket, options);
  if (!handshake) co_return;
  auto link = std::make_shared<FramedLink>(spawn_framed_link(std::move(socket), handshake->cipher));
  const auto executor = co_await asio::this_coro::executor;
  asio::co_spawn(executor, [link, requests]() { return note_keyframe_requests(link->incoming, requests); },
                 asio::detached);
  asio::steady_timer timer(executor);
  auto next_tick = Clock::now();
  std::uint32_t sequence = 1;
  int answered = requests->load();
  for (std::size_t index = 0; !stop.load(); ++index) {
    if (const int asked = requests->load(); asked != answered) {
      answered = asked;
      index = next_key_tick(stream, index);
    }
    for (const auto& encoded : stream.ticks[index % stream.ticks.size()]) {
      StreamFrame frame;
      frame.packet_type = PacketType::VideoFrame;
      frame.flags = encoded.flags;
      frame.sequence = sequence++;
      frame.timestamp_us = wall_clock_us();
      frame.payload = SharedBytes::copy_of(encoded.payload);
      if (!co_await link->outgoing.send(std::move(frame))) co_return;
    }
    next_tick += std::chrono::microseconds(33'333);
    timer.expires_at(next_tick);
    co_await timer.async_wait(asio::use_awaitable);
  }
}

// CPU time (ms) of `ffmpeg -threads 1` decoding the first `pictures` of
// `path` to a null sink; `paced` reads the input at 30 fps (-re).
double ffmpeg_decode_cpu_ms(const std::string& path, int pictures, bool paced) {
  const std::string count = std::to_string(pictures);
  std::vector<std::string> arguments = {"ffmpeg", "-nostdin", "-hide_banner", "-loglevel", "error", "-threads", "1"};
  if (paced) arguments.insert(arguments.end(), {"-re", "-framerate", "30"});
  arguments.insert(arguments.end(), {"-f", "h264", "-i", path, "-frames:v", count, "-f", "null", "-"});
  const pid_t child = ::fork();
  if (child == 0) {
    std::vector<char*> argv;
    for (auto& argument : arguments) argv.push_back(argument.data());
    argv.push_back(nullptr);
    ::execvp("ffmpeg", argv.data());
    ::_exit(127);
  }
  int status = 0;
  rusage usage{};
  ::wait4(child, &status, 0, &usage);
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) return -1;
  auto ms = [](const timeval& t) { return static_cast<double>(t.tv_sec) * 1000.0 + static_cast<double>(t.tv_usec) / 1000.0; };
  return ms(usage.ru_utime) + ms(usage.ru_stime);
}

// Per picture, with ffmpeg's start-up (a run of one picture) taken off.
double ffmpeg_ms_per_picture(const std::string& path, int pictures, bool paced) {
  const double whole = ffmpeg_decode_cpu_ms(path, pictures, paced);
  const double one = ffmpeg_decode_cpu_ms(path, 1, paced);
  if (whole < 0 || one < 0 || pictures < 2) return 0;
  return (whole - one) / (pictures - 1);
}

std::string setting(const char* name, const std::string& fallback) {
  const char* value = std::getenv(name);
  return value != nullptr && *value != 0 ? value : fallback;
}

double load1() {
  std::ifstream file("/proc/loadavg");
  double load = 0;
  file >> load;
  return load;
}

// Processes that spin on the CPUs the receiver is held to, until dropped.
class BusyProcesses {
 public:
  BusyProcesses(int count, const std::string& cpus) {
    for (int index = 0; index < count; ++index) {
      const pid_t child = ::fork();
      if (child == 0) {
        if (!cpus.empty()) ::execlp("taskset", "taskset", "-c", cpus.c_str(), "sh", "-c", "while :; do :; done",
                                    static_cast<char*>(nullptr));
        ::execlp("sh", "sh", "-c", "while :; do :; done", static_cast<char*>(nullptr));
        ::_exit(127);
      }
      if (child > 0) children_.push_back(child);
    }
  }
  BusyProcesses(const BusyProcesses&) = delete;
  BusyProcesses& operator=(const BusyProcesses&) = delete;
  ~BusyProcesses() {
    for (const pid_t child : children_) ::kill(child, SIGKILL);
    for (const pid_t child : children_) ::waitpid(child, nullptr, 0);
  }

 private:
  std::vector<pid_t> children_;
};

double percentile(std::vector<double> values, double fraction) {
  if (values.empty()) return 0;
  std::sort(values.begin(), values.end());
  const auto index = static_cast<std::size_t>(fraction * static_cast<double>(values.size() - 1) + 0.5);
  return values[std::min(index, values.size() - 1)];
}

struct RunFigures {
  double latency_median_ms = 0, latency_p99_ms = 0, latency_p99_last10s_ms = 0;
  double cli_cpu_ms_per_frame = 0, ffmpeg_cpu_ms_per_frame = 0, ffmpeg_paced_cpu_ms_per_frame = 0;
  double rss_mb = 0, published_fps = 0, load1 = 0, samples = 0;
  double keyframe_requests = 0;  // request_keyframe commands the phone received (the opening one included)
};

// One run of the receiver on `stream`; nothing when it could not start.
std::optional<RunFigures> run_receiver(const EncodedStream& stream, std::chrono::seconds measure) {
  const std::string bin = build_dir();
  const std::string suffix = std::to_string(::getpid());
  const std::string section_name = "QxLatencyBenchSect_" + suffix, event_name = "QxLatencyBenchEvt_" + suffix;
  const std::string cpus = setting("QX_CLI_CPUS", "");
  // The phone's run time is left behind when the run ends, with whatever
  // its link tasks were waiting on (destroying it would tear them down
  // mid-operation); one per run, for the life of this program.
  auto* phone_io = new asio::io_context;
  auto* acceptor = new asio::ip::tcp::acceptor(*phone_io, {asio::ip::make_address("127.0.0.1"), 0});
  const auto port = acceptor->local_endpoint().port();
  auto stop_phone = std::make_shared<std::atomic<bool>>(false);
  auto stream_kept = std::make_shared<EncodedStream>(stream);
  auto keyframe_requests = std::make_shared<std::atomic<int>>(0);
  asio::co_spawn(*phone_io, replay_phone(*acceptor, *stream_kept, *stop_phone, keyframe_requests), asio::detached);
  std::thread phone_thread([phone_io, stop_phone, stream_kept] {
    while (!stop_phone->load()) phone_io->run_for(std::chrono::milliseconds(100));
  });
  BusyProcesses busy(std::stoi(setting("QX_BUSY", "0")), cpus);
  auto event = platform::NamedEvent::create_or_open(event_name);
  std::vector<std::string> command = {bin + "/tools/cli/quillonex_cli", "--no-audio", "--section", section_name,
                                      "--event", event_name, "wifi", "127.0.0.1:" + std::to_string(port)};
  if (!cpus.empty()) command.insert(command.begin(), {"/usr/bin/taskset", "-c", cpus});
  testing::ChildProcess cli(command);
  std::optional<platform::SharedMemory> section;
  const auto give_up = Clock::now() + std::chrono::seconds(20);
  while (!section && Clock::now() < give_up) {
    if (auto opened = platform::SharedMemory::open_read_only(section_name, sf::kSectionSize)) section.emplace(std::move(*opened));
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  const auto finish = [&] {
    cli.stop(SIGINT);
    stop_phone->store(true);
    phone_thread.join();
    platform::SharedMemory::remove(section_name);
    platform::NamedEvent::remove(event_name);
  };
  if (!section || !event) {
    finish();
    return std::nullopt;
  }
  const pid_t cli_pid = child_named("quillonex_cli");
  const void* base = section->data();
  const auto* header = sf::header_of(base);

  std::vector<double> latencies_ms, last_latencies_ms;
  std::uint64_t last_sequence = 0, first_sequence = 0;
  double cpu_start = 0;
  const auto warm_until = Clock::now() + kWarmUp;
  const auto measure_until = warm_until + measure;
  const auto last_ten_from = measure_until - std::chrono::seconds(10);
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
    if (measuring && now_us >= captured_us) {
      const double latency = static_cast<double>(now_us - captured_us) / 1000.0;
      latencies_ms.push_back(latency);
      if (Clock::now() >= last_ten_from) last_latencies_ms.push_back(latency);
    }
  }
  RunFigures figures;
  const double cli_cpu_ms = cpu_ms_of(cli_pid) - cpu_start;
  figures.rss_mb = peak_rss_mb_of(cli_pid);
  figures.load1 = load1();
  const std::uint64_t published = last_sequence - first_sequence;
  finish();
  figures.latency_median_ms = percentile(latencies_ms, 0.5);
  figures.latency_p99_ms = percentile(latencies_ms, 0.99);
  figures.latency_p99_last10s_ms = percentile(last_latencies_ms, 0.99);
  figures.cli_cpu_ms_per_frame = published > 0 ? cli_cpu_ms / static_cast<double>(published) : 0;
  figures.published_fps = static_cast<double>(published) / std::chrono::duration<double>(measure).count();
  figures.samples = static_cast<double>(latencies_ms.size());
  figures.keyframe_requests = keyframe_requests->load();
  return figures;
}

double median_of(std::vector<double> values) { return percentile(std::move(values), 0.5); }

void session_latency(benchmark::State& state) {
  struct Size {
    std::string name;
    std::uint32_t width, height;
  };
  std::vector<Size> sizes;
  const std::string wanted = setting("QX_SIZES", "1080,4k");
  if (wanted.find("1080") != std::string::npos) sizes.push_back({"1080p", 1920, 1080});
  if (wanted.find("4k") != std::string::npos) sizes.push_back({"4k", 3840, 2160});
  const int rounds = std::stoi(setting("QX_ROUNDS", "5"));
  const std::chrono::seconds measure(std::stoi(setting("QX_MEASURE_S", "12")));
  for (auto _ : state) {
    std::map<std::string, EncodedStream> streams;
    for (const Size& size : sizes) {
      streams[size.name] = encode_stream(size.width, size.height, kStreamPictures);
      if (streams[size.name].ticks.empty()) {
        state.SkipWithError("cannot encode the stream");
        return;
      }
    }
    std::map<std::string, std::map<std::string, std::vector<double>>> collected;
    for (int round = 0; round < rounds; ++round) {
      for (const Size& size : sizes) {
        const EncodedStream& stream = streams[size.name];
        auto figures = run_receiver(stream, measure);
        if (!figures) {
          state.SkipWithError("no section");
          return;
        }
        figures->ffmpeg_cpu_ms_per_frame = ffmpeg_ms_per_picture(stream.annex_b_path, stream.pictures, false);
        figures->ffmpeg_paced_cpu_ms_per_frame = ffmpeg_ms_per_picture(stream.annex_b_path, stream.pictures, true);
        const RunFigures& f = *figures;
        auto& into = collected[size.name];
        into["latency_median_ms"].push_back(f.latency_median_ms);
        into["latency_p99_ms"].push_back(f.latency_p99_ms);
        into["latency_p99_last10s_ms"].push_back(f.latency_p99_last10s_ms);
        into["cli_cpu_ms_per_frame"].push_back(f.cli_cpu_ms_per_frame);
        into["ffmpeg_cpu_ms_per_frame"].push_back(f.ffmpeg_cpu_ms_per_frame);
        into["ffmpeg_paced_cpu_ms_per_frame"].push_back(f.ffmpeg_paced_cpu_ms_per_frame);
        const double ratio = f.ffmpeg_cpu_ms_per_frame > 0 ? f.cli_cpu_ms_per_frame / f.ffmpeg_cpu_ms_per_frame : 0;
        const double ratio_paced =
            f.ffmpeg_paced_cpu_ms_per_frame > 0 ? f.cli_cpu_ms_per_frame / f.ffmpeg_paced_cpu_ms_per_frame : 0;
        into["cpu_ratio"].push_back(ratio);
        into["cpu_ratio_paced"].push_back(ratio_paced);
        into["rss_mb"].push_back(f.rss_mb);
        into["published_fps"].push_back(f.published_fps);
        into["load1"].push_back(f.load1);
        into["keyframe_requests"].push_back(f.keyframe_requests);
        std::printf("round %d %s: p50 %.1f ms p99 %.1f ms p99(last 10 s) %.1f ms, cli %.2f ms/pic, ffmpeg %.2f "
                    "(paced %.2f) ms/pic, ratio %.2f (paced %.2f), rss %.0f MB, %.1f fps, key frame requests %.0f, load %.1f\n",
                    round, size.name.c_str(), f.latency_median_ms, f.latency_p99_ms, f.latency_p99_last10s_ms,
                    f.cli_cpu_ms_per_frame, f.ffmpeg_cpu_ms_per_frame, f.ffmpeg_paced_cpu_ms_per_frame, ratio,
                    ratio_paced, f.rss_mb, f.published_fps, f.keyframe_requests, f.load1);
        std::fflush(stdout);
      }
    }
    for (const auto& [size, figures] : collected) {
      for (const auto& [name, values] : figures) state.counters[name + "_" + size] = median_of(values);
    }
    for (auto& [name, stream] : streams) std::remove(stream.annex_b_path.c_str());
  }
}

BENCHMARK(session_latency)->Iterations(1)->Unit(benchmark::kSecond);

}  // namespace

BENCHMARK_MAIN();
