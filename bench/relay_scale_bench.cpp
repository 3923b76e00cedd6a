// How many rooms one quillonex_relay process carries, and at what cost: 100
// rooms (by default), each a phone sending a 1080p30-sized stream (33,333-byte
// frames, 30 a second: 8 Mbit/s) to its desktop through the relay on
// loopback, 800 Mbit/s forwarded in all. Measured per round, from /proc:
//   - the relay's CPU time per Gbit forwarded (= cores busy per Gbit/s);
//   - its resident memory idle (no room) and loaded, and the difference per room;
//   - frames sent, received, and received out of sequence (lost or repeated);
//   - the frames in flight (sent, not yet received) when the window opens and
//     closes: a growing number means the forwarder does not keep up.
// The baseline, measured in alternating rounds of the same run with the same
// load, is a plain forwarder on the same run time and thread count that only
// copies bytes between paired connections (relay_scale/plain_forwarder.h):
// the ratio shows what the relay's framing, queues and rooms cost on top of
// copying. Medians over the rounds; the machine's load averages are printed
// with the figures, since the load generator shares the machine. Each
// forwarder runs in a session of its own, as a server would (where the
// scheduler groups by session, it then does not share the benchmark's slice).
//   build/bench/relay_scale_bench [--rounds N] [--rooms N] [--seconds S] [--warm-up S] [--relay PATH]
#include <algorithm>
#include <cstdio>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include <unistd.h>

#include "protocol/frame.h"
#include "relay_scale/forwarder_process.h"
#include "relay_scale/plain_forwarder.h"
#include "relay_scale/room_load.h"

namespace {

using namespace quillonex::bench;
using Clock = std::chrono::steady_clock;

struct Settings {
  int rounds = 5;
  double seconds = 5;  // measured window of each round
  double warm_up = 2;  // streaming before the window opens
  LoadShape shape;
  std::string relay = QUILLONEX_RELAY_PATH;
};

struct RoundFigures {
  double forwarded_mbps = 0;
  double cores = 0;           // forwarder's CPU time / wall time
  double cpu_per_gbit = 0;    // forwarder's CPU seconds per Gbit forwarded
  double generator_cores = 0; // this process (senders and receivers)
  double idle_mib = 0;
  double loaded_mib = 0;
  double kib_per_room = 0;
  std::uint64_t in_flight_at_start = 0;  // frames sent but not yet received when the window opens
  std::uint64_t in_flight_at_end = 0;    // ... and when it closes
  LoadOutcome outcome;
};

std::string load_average() {
  std::ifstream file("/proc/loadavg");
  double one = 0, five = 0, fifteen = 0;
  file >> one >> five >> fifteen;
  char text[64];
  std::snprintf(text, sizeof text, "%.2f %.2f %.2f", one, five, fifteen);
  return text;
}

void sleep_seconds(double seconds) { std::this_thread::sleep_for(std::chrono::duration<double>(seconds)); }

std::optional<RoundFigures> run_round(ForwarderKind kind, const Settings& settings) {
  const std::vector<std::string> argv =
      kind == ForwarderKind::Relay
          ? std::vector<std::string>{settings.relay, "--port", "0", "--bind", "127.0.0.1"}
          : std::vector<std::string>{"/proc/self/exe", "--plain-forwarder"};
  auto child = ForwarderProcess::start(argv);
  if (!child) {
    std::fprintf(stderr, "%s\n", child.error().c_str());
    return std::nullopt;
  }
  sleep_seconds(0.3);
  RoundFigures figures;
  const double idle = static_cast<double>(child->resident_bytes());
  auto load = RoomLoad::join(kind, child->port(), settings.shape);
  if (!load) {
    std::fprintf(stderr, "%s\n", load.error().c_str());
    return std::nullopt;
  }
  (*load)->start();
  sleep_seconds(settings.warm_up);
  figures.in_flight_at_start = (*load)->frames_in_flight();
  const double cpu0 = child->cpu_seconds(), own0 = own_cpu_seconds();
  const double bytes0 = static_cast<double>((*load)->bytes_received());
  const auto t0 = Clock::now();
  sleep_seconds(settings.seconds);
  const double cpu1 = child->cpu_seconds(), own1 = own_cpu_seconds();
  const double bytes1 = static_cast<double>((*load)->bytes_received());
  const double wall = std::chrono::duration<double>(Clock::now() - t0).count();
  const double loaded = static_cast<double>(child->resident_bytes());
  figures.in_flight_at_end = (*load)->frames_in_flight();
  figures.outcome = (*load)->finish(std::chrono::seconds(5));

  figures.forwarded_mbps = (bytes1 - bytes0) * 8 / wall / 1e6;
  figures.cores = (cpu1 - cpu0) / wall;
  figures.cpu_per_gbit = figures.cores / (figures.forwarded_mbps / 1000);
  figures.generator_cores = (own1 - own0) / wall;
  figures.idle_mib = idle / (1 << 20);
  figures.loaded_mib = loaded / (1 << 20);
  figures.kib_per_room = (loaded - idle) / 1024 / settings.shape.rooms;
  return figures;
}

double median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  const std::size_t n = values.size();
  return n % 2 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
}

template <typename Pick>
double median_of(const std::vector<RoundFigures>& rounds, Pick pick) {
  std::vector<double> values;
  for (const RoundFigures& round : rounds) values.push_back(pick(round));
  return median(values);
}

void print_round(const char* name, int round, const RoundFigures& f) {
  std::printf("%-6s round %d: %.1f Mbit/s forwarded, %.3f cores (%.3f CPU s per Gbit), generator %.3f cores, "
              "RSS %.1f -> %.1f MiB (%.1f KiB a room), frames in flight %llu -> %llu, frames %llu sent %llu received "
              "%llu out of sequence\n",
              name, round, f.forwarded_mbps, f.cores, f.cpu_per_gbit, f.generator_cores, f.idle_mib, f.loaded_mib,
              f.kib_per_room, static_cast<unsigned long long>(f.in_flight_at_start),
              static_cast<unsigned long long>(f.in_flight_at_end), static_cast<unsigned long long>(f.outcome.frames_sent),
              static_cast<unsigned long long>(f.outcome.frames_received),
              static_cast<unsigned long long>(f.outcome.frames_out_of_sequence));
  std::fflush(stdout);
}

void print_medians(const char* name, const std::vector<RoundFigures>& rounds) {
  std::printf("%-6s median: %.1f Mbit/s forwarded, %.3f cores, %.3f CPU s per Gbit, RSS %.1f MiB idle, "
              "%.1f MiB loaded, %.1f KiB a room\n",
              name, median_of(rounds, [](auto& r) { return r.forwarded_mbps; }),
              median_of(rounds, [](auto& r) { return r.cores; }),
              median_of(rounds, [](auto& r) { return r.cpu_per_gbit; }),
              median_of(rounds, [](auto& r) { return r.idle_mib; }),
              median_of(rounds, [](auto& r) { return r.loaded_mib; }),
              median_of(rounds, [](auto& r) { return r.kib_per_room; }));
}

bool parse(int argc, char** argv, Settings& settings) {
  for (int i = 1; i + 1 < argc; i += 2) {
    const std::string key = argv[i], value = argv[i + 1];
    if (key == "--rounds") settings.rounds = std::max(1, std::stoi(value));
    else if (key == "--rooms") settings.shape.rooms = std::clamp(std::stoi(value), 1, 60'000);
    else if (key == "--seconds") settings.seconds = std::max(1.0, std::stod(value));
    else if (key == "--warm-up") settings.warm_up = std::max(0.0, std::stod(value));
    else if (key == "--relay") settings.relay = value;
    else return false;
  }
  return argc % 2 == 1;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 2 && std::string(argv[1]) == "--plain-forwarder") return run_plain_forwarder();
  Settings settings;
  if (!parse(argc, argv, settings)) {
    std::fprintf(stderr, "usage: %s [--rounds N] [--rooms N] [--seconds S] [--warm-up S] [--relay PATH]\n", argv[0]);
    return 2;
  }
  const double offered = settings.shape.rooms * (quillonex::kFrameHeaderSize + settings.shape.frame_bytes) * 8.0 /
                         (static_cast<double>(settings.shape.interval.count()) / 1e6) / 1e6;
  std::printf("load: %d rooms, one %zu-byte frame every %lld us each, %.1f Mbit/s offered; %ld CPUs; "
              "load average at start %s\n",
              settings.shape.rooms, settings.shape.frame_bytes,
              static_cast<long long>(settings.shape.interval.count()), offered, ::sysconf(_SC_NPROCESSORS_ONLN),
              load_average().c_str());
  std::vector<RoundFigures> relay_rounds, plain_rounds;
  std::vector<double> ratios;
  for (int round = 1; round <= settings.rounds; ++round) {
    auto relay = run_round(ForwarderKind::Relay, settings);
    auto plain = run_round(ForwarderKind::Plain, settings);
    if (!relay || !plain) return 1;
    print_round("relay", round, *relay);
    print_round("plain", round, *plain);
    relay_rounds.push_back(*relay);
    plain_rounds.push_back(*plain);
    ratios.push_back(relay->cpu_per_gbit / plain->cpu_per_gbit);
  }
  std::printf("load average at end %s\n", load_average().c_str());
  print_medians("relay", relay_rounds);
  print_medians("plain", plain_rounds);
  std::printf("relay CPU per Gbit / plain forwarder's: median %.2f over %d paired rounds\n", median(ratios),
              settings.rounds);
  std::uint64_t lost = 0, disordered = 0;
  for (const RoundFigures& round : relay_rounds) {
    lost += round.outcome.frames_sent - round.outcome.frames_received;
    disordered += round.outcome.frames_out_of_sequence;
  }
  std::printf("relay frames not delivered: %llu, out of sequence: %llu (all rounds)\n",
              static_cast<unsigned long long>(lost), static_cast<unsigned long long>(disordered));
  return 0;
}
