// quillonex_cli browser as a black box, with the phone simulator playing the
// phone's browser over the secure WebSocket (and plain HTTP from this PC, as
// through adb reverse): the printed address and fingerprint work, the page
// may go away and come back, and the certificate stays the same across runs.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>

#include <nlohmann/json.hpp>

#include "child_process.h"
#include "desktop/publish/shared_frame_reader.h"
#include "platform/named_event.h"
#include "platform/shared_memory.h"
#include "tests/support/object_names.h"
#include "transport/tls_certificate.h"

namespace quillonex {
namespace {

using testing::ChildProcess;
using Json = nlohmann::json;

const std::string kPhoneSim = QUILLONEX_BIN_DIR "/tools/phone_sim/quillonex_phone_sim";
const std::string kCli = QUILLONEX_BIN_DIR "/tools/cli/quillonex_cli";

// The programs' configuration folder (the certificate's) and frame names of
// this test only, removed when it ends.
struct TestSetting {
  std::filesystem::path config = std::filesystem::temp_directory_path() /
                                 test_support::unique_object_name("browser_cli_test_config");
  std::string section = test_support::unique_object_name("QxBrowserSect");
  std::string event = test_support::unique_object_name("QxBrowserEvt");
  TestSetting() { ::setenv("XDG_CONFIG_HOME", config.c_str(), 1); }
  ~TestSetting() {
    std::filesystem::remove_all(config);
    platform::SharedMemory::remove(section);
    platform::NamedEvent::remove(event);
  }
};

std::unique_ptr<ChildProcess> start_cli(const TestSetting& setting, bool reconnect = false) {
  std::vector<std::string> command{kCli, "--json", "--no-audio", "--no-pipewire", "--section", setting.section,
                                   "--event", setting.event};
  if (reconnect) command.push_back("--reconnect");
  command.insert(command.end(), {"browser", "--port", "0"});
  return std::make_unique<ChildProcess>(std::move(command));
}

// What the openssl program (an outside client) makes of the certificate
// served on `port`: its fingerprint and the base64 SHA-256 of its public key
// (what Chromium's --ignore-certificate-errors-spki-list takes).
std::pair<std::string, std::string> served_certificate(int port) {
  const std::string served = "openssl s_client -connect 127.0.0.1:" + std::to_string(port) + " </dev/null 2>/dev/null";
  const std::string commands[] = {
      served + " | openssl x509 -noout -fingerprint -sha256 | cut -d= -f2",
      served + " | openssl x509 -pubkey -noout | openssl pkey -pubin -outform der | openssl dgst -sha256 -binary | base64",
  };
  std::string answers[2];
  for (int i = 0; i < 2; ++i) {
    FILE* pipe = ::popen(commands[i].c_str(), "r");
    if (pipe == nullptr) continue;
    char line[256] = {};
    if (std::fgets(line, sizeof line, pipe)) answers[i] = line;
    ::pclose(pipe);
    while (!answers[i].empty() && (answers[i].back() == '\n' || answers[i].back() == ' ')) answers[i].pop_back();
  }
  return {answers[0], answers[1]};
}

// Reads JSON lines until `done` accepts one (true) or the output ends (false).
bool read_until(ChildProcess& cli, const std::function<bool(const Json&)>& done, Json* found = nullptr) {
  while (auto line = cli.read_line(std::chrono::seconds(20))) {
    Json json = Json::parse(*line, nullptr, false);
    EXPECT_FALSE(json.is_discarded()) << *line;
    if (done(json)) {
      if (found) *found = json;
      return true;
    }
  }
  return false;
}

bool is_pairing(const Json& line) { return line.value("type", "") == "browser"; }
bool connected_by_browser(const Json& line) {
  return line.value("type", "") == "status" && line.value("path", "") == "PHONE BROWSER";
}
bool streaming(const Json& line) {
  return line.value("type", "") == "stats" && line.value("received_fps", 0.0) > 0 &&
         line.value("status", "") == "connected";
}
bool waiting_again(const Json& line) {
  return line.value("type", "") == "status" && line.value("status", "") == "connecting" &&
         line.value("detail", "").find("Waiting for the phone's browser") != std::string::npos;
}

// The printed https address, aimed at loopback (the printed host is the LAN address).
std::string on_loopback(const std::string& address) {
  const auto host_start = address.find("//") + 2;
  const auto host_end = address.find(':', host_start);
  return address.substr(0, host_start) + "127.0.0.1" + address.substr(host_end);
}

std::unique_ptr<ChildProcess> start_page(const std::string& address, const std::string& fingerprint) {
  return std::make_unique<ChildProcess>(std::vector<std::string>{
      kPhoneSim, "--browser", address, "--fingerprint", fingerprint, "--name", "Sim Browser", "--size", "320x240",
      "--audio", "none"});
}

TEST(BrowserCli, APhonesBrowserStreamsComesBackAndFindsTheSameCertificate) {
  TestSetting setting;
  auto cli = start_cli(setting);
  Json pairing;
  ASSERT_TRUE(read_until(*cli, is_pairing, &pairing));
  const std::string address = pairing.value("address", "");
  const std::string fingerprint = pairing.value("fingerprint_sha256", "");
  ASSERT_TRUE(address.starts_with("https://")) << address;
  const std::string token = address.substr(address.find("/#") + 2);
  EXPECT_EQ(token.size(), 32u);
  EXPECT_EQ(pairing.value("usb_address", ""), "http://localhost:" + std::to_string(pairing.value("port", 0)) + "/#" + token);
  // What the receiver prints is what it serves, as an outside client sees it.
  const auto [served_fingerprint, served_spki] = served_certificate(pairing.value("port", 0));
  EXPECT_EQ(served_fingerprint, fingerprint);
  EXPECT_EQ(served_spki, pairing.value("spki_sha256", ""));
  // The key is the user's alone.
  const auto file = setting.config / "harbinova" / kCertificateFileName;
  EXPECT_TRUE(std::filesystem::exists(file));
  EXPECT_EQ(std::filesystem::status(file).permissions() &
                (std::filesystem::perms::group_all | std::filesystem::perms::others_all),
            std::filesystem::perms::none);

  // Over TLS, the certificate pinned to the printed fingerprint.
  auto page = start_page(on_loopback(address), fingerprint);
  ASSERT_TRUE(read_until(*cli, connected_by_browser));
  ASSERT_TRUE(read_until(*cli, streaming));
  // The page goes away: the receiver says so and waits for it.
  page->stop();
  ASSERT_TRUE(read_until(*cli, waiting_again));
  // ...and it comes back, this time over plain HTTP on this PC (adb reverse).
  page = start_page(pairing.value("usb_address", ""), "");
  ASSERT_TRUE(read_until(*cli, connected_by_browser));
  ASSERT_TRUE(read_until(*cli, streaming));
  page->stop();
  EXPECT_EQ(cli->stop(SIGTERM, std::chrono::seconds(10)), 0);

  // The next start keeps the certificate (the browser's trust) but not the token.
  cli = start_cli(setting);
  Json next;
  ASSERT_TRUE(read_until(*cli, is_pairing, &next));
  EXPECT_EQ(next.value("fingerprint_sha256", ""), fingerprint);
  EXPECT_NE(next.value("address", ""), address);
  EXPECT_EQ(cli->stop(SIGTERM, std::chrono::seconds(10)), 0);
}

// With --reconnect the page's absence is a reconnection: the cameras keep
// the section's last picture (their stale bound turns it into the
// placeholder) instead of seeing it cleared, until the page is back.
TEST(BrowserCli, WithReconnectThePageIsAwaitedWithTheCameraKept) {
  TestSetting setting;
  auto cli = start_cli(setting, /*reconnect=*/true);
  Json pairing;
  ASSERT_TRUE(read_until(*cli, is_pairing, &pairing));
  const std::string address = on_loopback(pairing.value("address", ""));
  const std::string fingerprint = pairing.value("fingerprint_sha256", "");
  auto page = start_page(address, fingerprint);
  ASSERT_TRUE(read_until(*cli, streaming));
  page->stop();
  Json waiting;
  ASSERT_TRUE(read_until(
      *cli, [](const Json& line) { return line.value("status", "") == "reconnecting"; }, &waiting));
  EXPECT_EQ(waiting.value("detail", ""), "Reconnecting to the phone's browser\u2026 (attempt 1)");
  auto section = desktop::SharedFrameReader::open_read_only(setting.section);
  ASSERT_TRUE(section) << section.error();
  std::vector<std::uint8_t> pixels;
  EXPECT_EQ(section->read_latest(pixels).state, shared_frame::PictureState::kPicture);
  page = start_page(address, fingerprint);
  ASSERT_TRUE(read_until(*cli, connected_by_browser));
  ASSERT_TRUE(read_until(*cli, streaming));
  page->stop();
  EXPECT_EQ(cli->stop(SIGTERM, std::chrono::seconds(10)), 0);
}

TEST(BrowserCli, AWrongFingerprintOrTokenGetsNoStream) {
  TestSetting setting;
  auto cli = start_cli(setting);
  Json pairing;
  ASSERT_TRUE(read_until(*cli, is_pairing, &pairing));
  const std::string address = on_loopback(pairing.value("address", ""));
  std::string other_fingerprint = pairing.value("fingerprint_sha256", "");
  other_fingerprint[0] = other_fingerprint[0] == 'A' ? 'B' : 'A';
  const std::string wrong_token = address.substr(0, address.size() - 1) + (address.back() == '0' ? "1" : "0");
  for (const auto& [page_address, fingerprint] :
       {std::pair{address, other_fingerprint}, std::pair{wrong_token, pairing.value("fingerprint_sha256", "")}}) {
    ChildProcess page({kPhoneSim, "--browser", page_address, "--fingerprint", fingerprint, "--audio", "none"});
    EXPECT_EQ(page.stop(SIGCONT, std::chrono::seconds(20)), 1) << page_address;  // it ends by itself, with 1
  }
  EXPECT_EQ(cli->stop(SIGTERM, std::chrono::seconds(10)), 0);
}

}  // namespace
}  // namespace quillonex
