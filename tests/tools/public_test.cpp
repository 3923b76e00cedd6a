// The Public mode end to end on loopback with real processes: quillonex_relay,
// the phone simulator as a relay member, and quillonex_cli public. Pictures
// must reach this test's own shared frame section; every failure must reach
// the status line with its text.
#include <gtest/gtest.h>

#include <signal.h>

#include <asio/io_context.hpp>
#include <asio/ip/tcp.hpp>
#include <nlohmann/json.hpp>

#include "child_process.h"
#include "desktop/publish/shared_frame_reader.h"
#include "platform/named_event.h"
#include "platform/shared_memory.h"

namespace quillonex {
namespace {

using testing::ChildProcess;
using Json = nlohmann::json;

const std::string kPhoneSim = QUILLONEX_BIN_DIR "/tools/phone_sim/quillonex_phone_sim";
const std::string kCli = QUILLONEX_BIN_DIR "/tools/cli/quillonex_cli";
const std::string kRelay = QUILLONEX_BIN_DIR "/tools/relay/quillonex_relay";

// Section and event names of this test process only, removed when it ends.
struct TestFrameNames {
  std::string section = "QxPublicTestSect_" + std::to_string(::getpid());
  std::string event = "QxPublicTestEvt_" + std::to_string(::getpid());
  ~TestFrameNames() {
    platform::SharedMemory::remove(section);
    platform::NamedEvent::remove(event);
  }
};
const TestFrameNames kFrameNames;

// A relay on `port` (0: a free one); its address text, or empty when it did not start.
std::string start_relay(std::unique_ptr<ChildProcess>& relay, std::uint16_t port = 0) {
  relay = std::make_unique<ChildProcess>(
      std::vector<std::string>{kRelay, "--port", std::to_string(port), "--bind", "127.0.0.1"});
  const auto line = relay->read_line();
  const std::string prefix = "listening on tcp ";
  if (!line || line->rfind(prefix, 0) != 0) return {};
  return "127.0.0.1:" + std::to_string(std::stoi(line->substr(prefix.size())));
}

std::unique_ptr<ChildProcess> start_phone(const std::string& relay, std::vector<std::string> extra) {
  std::vector<std::string> argv = {kPhoneSim, "--relay", relay, "--room", "ABCD-EFGH", "--name", "Sim Phone",
                                   "--size", "320x240", "--audio", "none"};
  argv.insert(argv.end(), extra.begin(), extra.end());
  return std::make_unique<ChildProcess>(argv);
}

std::unique_ptr<ChildProcess> start_cli(const std::string& relay, std::vector<std::string> extra) {
  std::vector<std::string> argv = {kCli, "--json", "--no-audio", "--section", kFrameNames.section,
                                   "--event", kFrameNames.event, "public", relay, " abcd-efgh "};
  argv.insert(argv.end(), extra.begin(), extra.end());
  return std::make_unique<ChildProcess>(argv);
}

// Reads JSON lines until `done` accepts one; that line, or nothing when the
// output ends or a generous deadline passes.
std::optional<Json> read_until(ChildProcess& cli, const std::function<bool(const Json&)>& done) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  while (std::chrono::steady_clock::now() < deadline) {
    auto line = cli.read_line(std::chrono::seconds(20));
    if (!line) break;
    Json json = Json::parse(*line, nullptr, false);
    if (!json.is_discarded() && done(json)) return json;
  }
  return std::nullopt;
}

bool has_status(const Json& line, std::string_view status) {
  return line.value("type", "") == "status" && line.value("status", "") == status;
}

bool shows_a_picture(const Json& line) { return line.value("type", "") == "stats" && line.value("frame_sequence", 0) > 0; }

TEST(PublicMode, StreamsEncryptedPicturesThroughTheRelay) {
  const struct {
    const char* punch;
    const char* path;
  } cases[] = {
      {"proactive", "PUBLIC P2P+E2EE"},  // on loopback the punch always gets through
      {"none", "PUBLIC RELAY E2EE"},
  };
  for (const auto& c : cases) {
    std::unique_ptr<ChildProcess> relay;
    const std::string address = start_relay(relay);
    ASSERT_FALSE(address.empty());
    auto cli = start_cli(address, {"--passphrase", "x"});
    auto phone = start_phone(address, {"--passphrase", "x", "--punch", c.punch});

    const auto connected = read_until(*cli, [](const Json& line) { return has_status(line, "connected"); });
    ASSERT_TRUE(connected) << c.punch;
    EXPECT_EQ(connected->value("path", ""), c.path) << c.punch;
    EXPECT_EQ(connected->value("peer", ""), "Sim Phone");
    EXPECT_TRUE(connected->value("encrypted", false));

    const auto streaming = read_until(*cli, [](const Json& line) {
      return line.value("type", "") == "stats" && line.value("frame_sequence", 0) > 0;
    });
    ASSERT_TRUE(streaming) << c.punch;
    EXPECT_TRUE(streaming->value("virtual_camera_active", false));
    auto section = desktop::SharedFrameReader::open_read_only(kFrameNames.section);
    ASSERT_TRUE(section) << section.error();
    std::vector<std::uint8_t> pixels;
    const auto read = section->read_latest(pixels);
    EXPECT_EQ(read.state, shared_frame::PictureState::kPicture);
    EXPECT_EQ(read.width, 320u);
    EXPECT_EQ(read.height, 240u);
    EXPECT_EQ(cli->stop(SIGINT), 0);
  }
}

TEST(PublicMode, FailuresReachTheStatusLine) {
  const struct {
    const char* name;
    std::vector<std::string> cli;
    std::vector<std::string> phone;
    std::string failure;  // prefix
  } cases[] = {
      {"wrong passphrase", {"--passphrase", "desktop secret"}, {"--passphrase", "phone secret"},
       "Connection lost: encryption/decryption error: AEAD decryption failed (wrong room passphrase or tampered frame)"},
      {"phone declines encryption", {"--passphrase", "x"}, {"--passphrase", "x", "--no-e2ee"},
       "Public Network failed: handshake failed: "},
      {"wrong passphrase, reconnecting", {"--passphrase", "desktop secret", "--reconnect"},
       {"--passphrase", "phone secret"},
       "Connection lost: encryption/decryption error: AEAD decryption failed (wrong room passphrase or tampered frame)"},
      {"phone declines encryption, reconnecting", {"--passphrase", "x", "--reconnect"},
       {"--passphrase", "x", "--no-e2ee"}, "Public Network failed: handshake failed: "},
  };
  for (const auto& c : cases) {
    std::unique_ptr<ChildProcess> relay;
    const std::string address = start_relay(relay);
    ASSERT_FALSE(address.empty());
    auto cli = start_cli(address, c.cli);
    auto phone = start_phone(address, c.phone);
    std::vector<Json> seen;
    const auto failed = read_until(*cli, [&](const Json& line) {
      seen.push_back(line);
      return has_status(line, "failed");
    });
    ASSERT_TRUE(failed) << c.name;
    EXPECT_EQ(failed->value("detail", "").rfind(c.failure, 0), 0u) << c.name << ": " << failed->value("detail", "");
    if (std::string_view(c.name).starts_with("phone declines encryption")) {
      for (const Json& line : seen) EXPECT_FALSE(has_status(line, "connected")) << "a plain stream ran";
    }
    // A refusal is no lost phone: "Reconnect automatically" does not try it again.
    for (const Json& line : seen) EXPECT_FALSE(has_status(line, "reconnecting")) << c.name;
    EXPECT_EQ(cli->stop(0, std::chrono::seconds(20)), 1) << c.name;  // signal 0: it must end by itself
  }
}

TEST(PublicMode, RelayDownGivesTheRelayText) {
  std::uint16_t closed = 0;
  {
    asio::io_context io;
    asio::ip::tcp::acceptor unused(io, {asio::ip::make_address("127.0.0.1"), 0});
    closed = unused.local_endpoint().port();
  }
  const std::string address = "127.0.0.1:" + std::to_string(closed);
  auto cli = start_cli(address, {"--passphrase", "x"});
  const auto failed = read_until(*cli, [](const Json& line) { return has_status(line, "failed"); });
  ASSERT_TRUE(failed);
  EXPECT_EQ(failed->value("detail", ""),
            "Public Network failed: relay error: gagal konek ke relay " + address + ": Connection refused");
  EXPECT_EQ(cli->stop(SIGTERM), 1);
}

TEST(PublicMode, ThePhoneLeavingLosesTheConnection) {
  std::unique_ptr<ChildProcess> relay;
  const std::string address = start_relay(relay);
  ASSERT_FALSE(address.empty());
  auto cli = start_cli(address, {"--passphrase", "x"});
  auto phone = start_phone(address, {"--passphrase", "x"});
  ASSERT_TRUE(read_until(*cli, [](const Json& line) { return has_status(line, "connected"); }));
  phone->stop(SIGTERM);
  const auto failed = read_until(*cli, [](const Json& line) { return has_status(line, "failed"); });
  ASSERT_TRUE(failed);
  EXPECT_EQ(failed->value("detail", ""), "Connection lost: relay error: peer disconnected: phone left the room");
}

// "Reconnect automatically": a session that loses the phone through the relay
// (the relay killed and started again on its port once an attempt has found
// it gone, or the phone leaving the room) waits, joins the same room with the
// same passphrase again and shows pictures once a phone is back. The simulator serves one desktop and exits
// with its link, so a new one joins as the phone coming back.
TEST(PublicMode, WithReconnectTheSessionJoinsTheRoomAgain) {
  const struct {
    const char* name;
    bool relay_restarts;  // otherwise only the phone goes
  } cases[] = {
      {"relay restarted", true},
      {"phone left the room", false},
  };
  for (const auto& c : cases) {
    std::unique_ptr<ChildProcess> relay;
    const std::string address = start_relay(relay);
    ASSERT_FALSE(address.empty());
    auto cli = start_cli(address, {"--passphrase", "x", "--reconnect"});
    auto phone = start_phone(address, {"--passphrase", "x"});
    ASSERT_TRUE(read_until(*cli, [](const Json& line) { return has_status(line, "connected"); })) << c.name;
    ASSERT_TRUE(read_until(*cli, shows_a_picture)) << c.name;

    if (c.relay_restarts) {
      relay->stop(SIGKILL);
    } else {
      phone->stop(SIGTERM);
    }
    const auto waiting = read_until(*cli, [](const Json& line) { return line.value("type", "") == "status"; });
    ASSERT_TRUE(waiting) << c.name;
    ASSERT_TRUE(has_status(*waiting, "reconnecting")) << c.name << ": " << waiting->dump();
    EXPECT_EQ(waiting->value("attempt", 0), 1) << c.name;
    const std::string detail = waiting->value("detail", "");
    EXPECT_TRUE(detail.starts_with("Reconnecting to Public Room ") && detail.ends_with("\u2026 (attempt 1)")) << detail;
    if (c.relay_restarts) {
      // A relay that is not there yet is tried again too.
      const auto second = read_until(*cli, [](const Json& line) { return line.value("type", "") == "status"; });
      ASSERT_TRUE(second) << c.name;
      EXPECT_TRUE(has_status(*second, "reconnecting")) << second->dump();
      EXPECT_EQ(second->value("attempt", 0), 2) << second->dump();
      const std::uint16_t port = static_cast<std::uint16_t>(std::stoi(address.substr(address.rfind(':') + 1)));
      ASSERT_EQ(start_relay(relay, port), address) << "the relay's port is taken";
    }
    phone = start_phone(address, {"--passphrase", "x"});

    // Until the phone is back the session only waits; then it is connected
    // again, end to end encrypted with the room's passphrase.
    const auto back = read_until(*cli, [&](const Json& line) {
      if (line.value("type", "") != "status") return false;
      EXPECT_TRUE(has_status(line, "reconnecting") || has_status(line, "connected")) << c.name << ": " << line.dump();
      return !has_status(line, "reconnecting");
    });
    ASSERT_TRUE(back) << c.name;
    EXPECT_TRUE(has_status(*back, "connected")) << c.name;
    EXPECT_EQ(back->value("peer", ""), "Sim Phone");
    EXPECT_TRUE(back->value("encrypted", false));
    ASSERT_TRUE(read_until(*cli, shows_a_picture)) << c.name << ": no pictures after the return";
    auto section = desktop::SharedFrameReader::open_read_only(kFrameNames.section);
    ASSERT_TRUE(section) << section.error();
    std::vector<std::uint8_t> pixels;
    EXPECT_EQ(section->read_latest(pixels).state, shared_frame::PictureState::kPicture);
    EXPECT_EQ(cli->stop(SIGINT), 0) << c.name;
  }
}

TEST(PublicMode, SigtermWhileWaitingInTheRoomExitsCleanly) {
  std::unique_ptr<ChildProcess> relay;
  const std::string address = start_relay(relay);
  ASSERT_FALSE(address.empty());
  auto cli = start_cli(address, {"--passphrase", "x"});
  const auto waiting = read_until(*cli, [](const Json& line) { return has_status(line, "connecting"); });
  ASSERT_TRUE(waiting);
  EXPECT_EQ(waiting->value("detail", ""), "Joining Public Room  abcd-efgh  via " + address + "...");
  EXPECT_EQ(cli->stop(SIGTERM, std::chrono::seconds(5)), 0);
}

}  // namespace
}  // namespace quillonex
