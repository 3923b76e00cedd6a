// LAN discovery: the strict beacon reader, the table's expiry, order, cap
// and replacement (injected clock), and the listener on loopback with an
// ephemeral port: beacons listed by sender address, foreign and cut
// datagrams dropped, a port already taken leaves discovery empty.
#include "transport/discovery.h"

#include <gtest/gtest.h>

#include <future>
#include <thread>

#include <asio/executor_work_guard.hpp>
#include <asio/post.hpp>

#include <asio/io_context.hpp>
#include <asio/ip/udp.hpp>


namespace quillonex {
namespace {

using namespace std::chrono_literals;

std::span<const std::uint8_t> bytes_of(std::string_view text) {
  return {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()};
}

const std::string kValid =
    R"({"magic":"QUILLONEX_DISCOVER_V1","device_name":"Pixel","model":"Pixel 8","stream_port":7878,)"
    R"("transport_hint":"wifi","wifi_direct_ssid":"DIRECT-ab","lens_count":3,"app_version":"1.2.0"})";

// kValid with `from` replaced by `to`.
std::string edited(std::string_view from, std::string_view to) {
  std::string text = kValid;
  const auto at = text.find(from);
  EXPECT_NE(at, std::string::npos) << from;
  text.replace(at, from.size(), to);
  return text;
}

TEST(DiscoveryBeacon, ReaderAcceptsOnlyWellFormedBeacons) {
  struct Case {
    const char* name;
    std::string datagram;
    bool accepted;
  };
  const Case cases[] = {
      {"all fields", kValid, true},
      {"ssid null", edited(R"("DIRECT-ab")", "null"), true},
      {"ssid absent", edited(R"("wifi_direct_ssid":"DIRECT-ab",)", ""), true},
      {"unknown key ignored", edited(R"("lens_count")", R"("battery":12,"lens_count")"), true},
      {"trailing whitespace", kValid + " \r\n\t", true},
      {"stream port 65535", edited("7878", "65535"), true},
      {"stream port 0", edited("7878", "0"), true},
      {"lens count 255", edited(R"("lens_count":3)", R"("lens_count":255)"), true},
      {"magic in lower case", edited("QUILLONEX_DISCOVER_V1", "quillonex_discover_v1"), false},
      {"magic with a trailing space", edited("QUILLONEX_DISCOVER_V1", "QUILLONEX_DISCOVER_V1 "), false},
      {"lens count missing", edited(R"(,"lens_count":3)", ""), false},
      {"app version missing", edited(R"(,"app_version":"1.2.0")", ""), false},
      {"stream port 70000", edited("7878", "70000"), false},
      {"stream port negative", edited("7878", "-1"), false},
      {"lens count 300", edited(R"("lens_count":3)", R"("lens_count":300)"), false},
      {"port as text", edited("7878", R"("7878")"), false},
      {"ssid as number", edited(R"("DIRECT-ab")", "5"), false},
      {"duplicate key", edited(R"("model":"Pixel 8")", R"("model":"Pixel 8","model":"Other")"), false},
      {"trailing data", kValid + "x", false},
      {"a second value", kValid + "{}", false},
      {"NUL then data", kValid + std::string("\0{}", 3), false},
      {"not JSON", "QUILLONEX_DISCOVER_V1", false},
      {"an array", "[" + kValid + "]", false},
      {"empty", "", false},
      {"invalid UTF-8 in a name", edited("Pixel\"", "Pi\xFFxel\""), false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(static_cast<bool>(parse_beacon(bytes_of(c.datagram))), c.accepted) << c.name;
  }
  const auto beacon = parse_beacon(bytes_of(kValid));
  ASSERT_TRUE(beacon);
  EXPECT_EQ(beacon->device_name, "Pixel");
  EXPECT_EQ(beacon->model, "Pixel 8");
  EXPECT_EQ(beacon->stream_port, 7878);
  EXPECT_EQ(beacon->transport_hint, "wifi");
  EXPECT_EQ(beacon->wifi_direct_ssid, "DIRECT-ab");
  EXPECT_EQ(beacon->lens_count, 3);
  EXPECT_EQ(beacon->app_version, "1.2.0");
  // The writer the simulator uses reads back to the same beacon.
  const auto again = parse_beacon(bytes_of(beacon_to_json(*beacon).dump()));
  ASSERT_TRUE(again);
  EXPECT_EQ(again->wifi_direct_ssid, "DIRECT-ab");
  EXPECT_EQ(beacon_to_json(*again).dump(), beacon_to_json(*beacon).dump());
}

DiscoveryBeacon named(std::string name, std::uint16_t port = 7878) {
  DiscoveryBeacon beacon = *parse_beacon(bytes_of(kValid));
  beacon.device_name = std::move(name);
  beacon.stream_port = port;
  return beacon;
}

asio::ip::address ip(const char* text) { return asio::ip::make_address(text); }

std::vector<std::string> names_of(const std::vector<DiscoveredPhone>& phones) {
  std::vector<std::string> names;
  for (const auto& phone : phones) names.push_back(phone.device_name + "@" + phone.ip.to_string());
  return names;
}

TEST(DiscoveryTable, ListingRemovesPhonesSilentForEightSeconds) {
  const auto start = DiscoveryTable::Clock::time_point{} + 1000s;
  struct Case {
    const char* name;
    std::chrono::milliseconds age;
    bool listed;
  };
  const Case cases[] = {
      {"just heard", 0ms, true},     {"7.9 s ago", 7900ms, true}, {"7.999 s ago", 7999ms, true},
      {"8.0 s ago", 8000ms, false},  {"30 s ago", 30000ms, false},
  };
  for (const Case& c : cases) {
    DiscoveryTable table;
    table.record(ip("192.168.1.20"), named("Phone"), start);
    EXPECT_EQ(table.list(start + c.age).size(), c.listed ? 1u : 0u) << c.name;
    EXPECT_EQ(table.size(), c.listed ? 1u : 0u) << c.name;  // removed from the table, not only the list
  }
  // Expiry happens only when listing: an entry nobody lists stays.
  DiscoveryTable table;
  table.record(ip("192.168.1.20"), named("Phone"), start);
  table.record(ip("192.168.1.21"), named("Later"), start + 60s);
  EXPECT_EQ(table.size(), 2u);
  EXPECT_EQ(names_of(table.list(start + 61s)), std::vector<std::string>{"Later@192.168.1.21"});
}

TEST(DiscoveryTable, OrderAndReplacement) {
  const auto now = DiscoveryTable::Clock::time_point{} + 10s;
  DiscoveryTable table;
  table.record(ip("10.0.0.9"), named("b"), now);
  table.record(ip("10.0.0.8"), named("A"), now);
  table.record(ip("10.0.0.7"), named("Ab"), now);
  table.record(ip("10.0.0.3"), named("A"), now);
  table.record(ip("fe80::1"), named("a"), now);
  // Bytes order (upper case first, shorter prefix first); equal names by address.
  EXPECT_EQ(names_of(table.list(now)),
            (std::vector<std::string>{"A@10.0.0.3", "A@10.0.0.8", "Ab@10.0.0.7", "a@fe80::1", "b@10.0.0.9"}));

  // The same address replaces its entry, whatever the name and port.
  table.record(ip("10.0.0.9"), named("Renamed", 9000), now + 1s);
  const auto listed = table.list(now + 1s);
  ASSERT_EQ(listed.size(), 5u);
  EXPECT_EQ(listed[3].device_name, "Renamed");
  EXPECT_EQ(listed[3].stream_port, 9000);
  EXPECT_EQ(listed[3].last_seen, now + 1s);
}

TEST(DiscoveryTable, StaysWithinItsCapacity) {
  const auto start = DiscoveryTable::Clock::time_point{} + 100s;
  DiscoveryTable table;
  // Senders beyond the capacity push out the one heard longest ago.
  for (std::size_t i = 0; i < DiscoveryTable::kCapacity + 50; ++i) {
    const asio::ip::address_v4 sender(0x0A000000u + static_cast<std::uint32_t>(i));
    table.record(sender, named("Flood"), start + std::chrono::milliseconds(i));
    ASSERT_LE(table.size(), DiscoveryTable::kCapacity);
  }
  const auto listed = table.list(start + 1s);
  ASSERT_EQ(listed.size(), DiscoveryTable::kCapacity);
  EXPECT_EQ(listed.front().ip.to_string(), "10.0.0.50");  // 0..49 were the oldest

  // A known sender refreshes its entry without pushing anyone out.
  table.record(asio::ip::address_v4(0x0A000000u + 60), named("Flood"), start + 2s);
  EXPECT_EQ(table.size(), DiscoveryTable::kCapacity);
  // Expired entries make room before a live one is dropped.
  table.record(ip("192.168.9.9"), named("Real phone"), start + 20s);
  EXPECT_EQ(names_of(table.list(start + 20s)), (std::vector<std::string>{"Real phone@192.168.9.9"}));
}

// ---- the listener on loopback -------------------------------------------------

// A run time of the test's own: one thread running an io_context.
class Worker {
 public:
  Worker() : thread_([this] { io_.run(); }) {}
  ~Worker() {
    work_.reset();
    io_.stop();
    thread_.join();
  }
  asio::any_io_executor executor() { return io_.get_executor(); }

 private:
  asio::io_context io_;
  asio::executor_work_guard<asio::io_context::executor_type> work_ = asio::make_work_guard(io_);
  std::thread thread_;
};

std::uint16_t free_udp_port() {
  asio::io_context io;
  asio::ip::udp::socket socket(io, {asio::ip::make_address("127.0.0.1"), 0});
  return socket.local_endpoint().port();
}

bool eventually(const std::function<bool()>& condition) {
  const auto deadline = std::chrono::steady_clock::now() + 20s;
  while (std::chrono::steady_clock::now() < deadline) {
    if (condition()) return true;
    std::this_thread::sleep_for(5ms);
  }
  return condition();
}

TEST(DiscoveryListener, ListsBeaconsBySenderAndDropsTheRest) {
  Worker runtime;
  auto table = std::make_shared<DiscoveryTable>();
  const std::uint16_t port = free_udp_port();
  auto listener = start_discovery(runtime.executor(), table, port);

  asio::io_context io;
  asio::ip::udp::socket sender(io, {asio::ip::make_address("127.0.0.1"), 0});
  // The datagrams to drop come from another loopback address, so a wrongly
  // accepted one would stay listed beside the good one.
  asio::ip::udp::socket stranger(io, {asio::ip::make_address("127.0.0.2"), 0});
  const asio::ip::udp::endpoint target(asio::ip::make_address("127.0.0.1"), port);
  // Dropped: not a beacon; a foreign magic; a beacon padded past the buffer
  // (whose first 2,048 bytes alone would read as a valid beacon).
  std::string padded = kValid + std::string(4000, ' ') + "x";
  const std::string dropped[] = {"hello", edited("QUILLONEX_DISCOVER_V1", "OTHER"), padded};
  // Listed: a beacon of exactly the buffer's size, sent last.
  std::string full = edited("\"Pixel\"", "\"Last\"");
  full += std::string(2048 - full.size(), ' ');
  // The listener may not have bound yet: send until the last one is seen.
  ASSERT_TRUE(eventually([&] {
    for (const auto& datagram : dropped) stranger.send_to(asio::buffer(datagram), target);
    sender.send_to(asio::buffer(full), target);
    std::this_thread::sleep_for(20ms);
    return !list_discovered(*table).empty();
  }));
  const auto listed = list_discovered(*table);
  ASSERT_EQ(listed.size(), 1u);
  EXPECT_EQ(listed[0].device_name, "Last");
  EXPECT_EQ(listed[0].ip.to_string(), "127.0.0.1");  // the socket's sender, not the payload
  EXPECT_EQ(listed[0].lens_count, 3);
  EXPECT_EQ(listed[0].wifi_direct_ssid, "DIRECT-ab");
}

TEST(DiscoveryListener, APortAlreadyTakenLeavesDiscoveryEmptyAndTheRunTimeFree) {
  Worker runtime;
  asio::io_context io;
  asio::ip::udp::socket occupant(io, {asio::ip::address_v4::any(), 0});
  const std::uint16_t port = occupant.local_endpoint().port();
  auto table = std::make_shared<DiscoveryTable>();
  auto listener = start_discovery(runtime.executor(), table, port);
  // The run time goes on serving other work once the listener gave up.
  std::promise<void> ran;
  asio::post(runtime.executor(), [&] { ran.set_value(); });
  EXPECT_EQ(ran.get_future().wait_for(20s), std::future_status::ready);
  occupant.send_to(asio::buffer(kValid), {asio::ip::make_address("127.0.0.1"), port});
  EXPECT_TRUE(list_discovered(*table).empty());
}

}  // namespace
}  // namespace quillonex
