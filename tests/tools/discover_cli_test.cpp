// LAN discovery end to end on loopback with ephemeral ports: the phone
// simulator's beacons are listed by `quillonex_cli discover`, drop out of a
// listener's table once the simulator stops, and a discovery port already
// taken gives the warning line while the listing still answers.
#include <gtest/gtest.h>

#include <thread>

#include <asio/executor_work_guard.hpp>
#include <asio/io_context.hpp>
#include <asio/ip/udp.hpp>
#include <nlohmann/json.hpp>

#include "child_process.h"
#include "platform/process.h"
#include "transport/discovery.h"

namespace quillonex {
namespace {

using testing::ChildProcess;
using Json = nlohmann::json;
using namespace std::chrono_literals;

// Exercises LAN discovery with a simulator that sends its beacons to a port picked for the test.
// Two tests run the command-line client and examine its exit code and output; the third runs the
// listener inside the test process, where the table can be watched while the simulator comes and
// goes.
const std::string kPhoneSim = QUILLONEX_BIN_DIR "/tools/phone_sim/quillonex_phone_sim";
const std::string kCli = QUILLONEX_BIN_DIR "/tools/cli/quillonex_cli";

// Binding to port 0 lets the system choose a port. The socket closes on return, which frees that
// port for the listener the test starts next.
std::uint16_t free_udp_port() {
  asio::io_context io;
  asio::ip::udp::socket socket(io, {asio::ip::address_v4::any(), 0});
  return socket.local_endpoint().port();
}

// The two ports differ: beacons go to discovery_port, while stream_port receives the port the
// simulator announces for its stream. It is 0 if no announcement came, so callers check it before
// going on.
std::unique_ptr<ChildProcess> beaconing_sim(std::uint16_t discovery_port, std::uint16_t& stream_port) {
  auto sim = std::make_unique<ChildProcess>(std::vector<std::string>{
      kPhoneSim, "--port", "0", "--bind", "127.0.0.1", "--name", "Sim Phone", "--size", "320x240", "--beacon",
      "127.0.0.1:" + std::to_string(discovery_port), "--beacon-interval", "0.3"});
  stream_port = testing::announced_port(*sim).value_or(0);
  return sim;
}

TEST(DiscoverCli, ListsTheSimulatorFromItsBeacons) {
  const std::uint16_t port = free_udp_port();
  std::uint16_t stream_port = 0;
  auto sim = beaconing_sim(port, stream_port);
  ASSERT_NE(stream_port, 0);
  // With a beacon every 0.3 seconds, a listening time of 2 seconds covers about six of them, so
  // losing one does not matter.
  auto run = platform::run_process(kCli, {"--json", "discover", "--port", std::to_string(port), "--seconds", "2"}, 60s);
  ASSERT_TRUE(run) << run.error().text;
  EXPECT_EQ(run->exit_code, 0) << run->standard_error;
  const Json phone = Json::parse(run->standard_output, nullptr, false);
  ASSERT_FALSE(phone.is_discarded()) << run->standard_output;  // one phone, one line
  EXPECT_EQ(phone["device_name"], "Sim Phone");
  EXPECT_EQ(phone["model"], "Phone Simulator");
  EXPECT_EQ(phone["ip"], "127.0.0.1");
  // The stream port was chosen by the system at run time, so a match shows that the value
  // travelled inside the beacon.
  EXPECT_EQ(phone["stream_port"], stream_port);
  EXPECT_EQ(phone["transport_hint"], "wifi");
  EXPECT_EQ(phone["lens_count"], 2);
  EXPECT_TRUE(phone["wifi_direct_ssid"].is_null());
}

TEST(DiscoverCli, ASilentPhoneLeavesTheList) {
  asio::io_context io;
  // Without this guard io.run() could return on the worker thread before the listener has given it
  // any work.
  auto work = asio::make_work_guard(io);
  std::thread worker([&] { io.run(); });
  auto table = std::make_shared<DiscoveryTable>();
  const std::uint16_t port = free_udp_port();
  auto listener = start_discovery(io.get_executor(), table, port);

  std::uint16_t stream_port = 0;
  auto sim = beaconing_sim(port, stream_port);
  ASSERT_NE(stream_port, 0);
  // Polls every 50 ms for up to 30 seconds and returns as soon as the condition holds. The final
  // call decides the result, so a change during the last sleep still counts.
  const auto eventually = [](const std::function<bool()>& condition) {
    const auto deadline = std::chrono::steady_clock::now() + 30s;
    while (!condition() && std::chrono::steady_clock::now() < deadline) std::this_thread::sleep_for(50ms);
    return condition();
  };
  EXPECT_TRUE(eventually([&] { return list_discovered(*table).size() == 1; }));
  // A result of 0 means the simulator ended by itself on SIGTERM; had it needed SIGKILL, stop()
  // would return nothing.
  EXPECT_EQ(sim->stop(SIGTERM, 10s), 0);
  EXPECT_TRUE(eventually([&] { return list_discovered(*table).empty(); }));

  // The order matters: the listener is released first, then the guard, so that io.run() runs out
  // of work and returns. Joining with the guard still held would block for good.
  listener.reset();
  work.reset();
  worker.join();
}

TEST(DiscoverCli, APortAlreadyTakenGivesTheWarning) {
  asio::io_context io;
  asio::ip::udp::socket occupant(io, {asio::ip::address_v4::any(), 0});
  const std::string port = std::to_string(occupant.local_endpoint().port());
  auto run = platform::run_process(kCli, {"discover", "--port", port, "--seconds", "0.5"}, 60s);
  ASSERT_TRUE(run) << run.error().text;
  // The failed bind is only a warning: the exit code stays 0, the listing goes to standard output
  // and the reason to standard error.
  EXPECT_EQ(run->exit_code, 0);
  EXPECT_EQ(run->standard_output, "No phone found\n");
  EXPECT_NE(run->standard_error.find("UDP discovery bind on 0.0.0.0:" + port + " failed: "), std::string::npos)
      << run->standard_error;
}

}  // namespace
}  // namespace quillonex
