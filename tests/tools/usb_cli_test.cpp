// quillonex_cli's USB link as a black box, with a stand-in for the Android
// debug bridge tool first on PATH (it logs its arguments and plays scripted
// answers) and the phone simulator behind the "forwarded" port: the exact
// command lines, the path label, no encryption although the phone offers
// it, the forward's removal at the end, and every failure text, a hung tool
// included.
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>

#include <asio/io_context.hpp>
#include <asio/ip/tcp.hpp>
#include <nlohmann/json.hpp>

#include "../transport/adb_stand_in.h"
#include "child_process.h"
#include "platform/named_event.h"
#include "platform/shared_memory.h"

namespace quillonex {
namespace {

using testing::AdbStandIn;
using testing::ChildProcess;
using Json = nlohmann::json;

const std::string kPhoneSim = QUILLONEX_BIN_DIR "/tools/phone_sim/quillonex_phone_sim";
const std::string kCli = QUILLONEX_BIN_DIR "/tools/cli/quillonex_cli";

struct TestFrameNames {
  std::string section = "QxUsbTestSect_" + std::to_string(::getpid());
  std::string event = "QxUsbTestEvt_" + std::to_string(::getpid());
  ~TestFrameNames() {
    platform::SharedMemory::remove(section);
    platform::NamedEvent::remove(event);
  }
};
const TestFrameNames kFrameNames;

// The programs started from here find only `folder` on PATH and no SDK.
void tools_only_in(const std::filesystem::path& folder) {
  ::setenv("PATH", folder.c_str(), 1);
  ::setenv("HOME", (folder / "home").c_str(), 1);
  ::unsetenv("ANDROID_HOME");
  ::unsetenv("ANDROID_SDK_ROOT");
}

const std::string kListing =
    "* daemon not running; starting now at tcp:5037\n* daemon started successfully\nList of devices attached\n"
    "0815UNAUTH unauthorized usb:1-2 transport_id:1\n"
    "R58N123ABC device usb:1-1 product:a52q model:SM_A525F device:a52q transport_id:2\n\n";

// Devices listed; forward answers with `forward_body` (shell), removal succeeds.
std::string stand_in_script(const std::string& forward_body) {
  return "case \"$1\" in devices) printf '%s' '" + kListing + "'; exit 0;; esac\n"
         "[ \"$4\" = --remove ] && exit 0\n" + forward_body;
}

std::vector<std::string> cli_arguments(std::vector<std::string> command) {
  std::vector<std::string> argv = {kCli, "--json", "--no-audio", "--section", kFrameNames.section, "--event",
                                   kFrameNames.event};
  argv.insert(argv.end(), command.begin(), command.end());
  return argv;
}

// Every JSON line until the output ends.
std::vector<Json> all_lines(ChildProcess& cli) {
  std::vector<Json> lines;
  while (auto line = cli.read_line(std::chrono::seconds(40))) {
    Json json = Json::parse(*line, nullptr, false);
    EXPECT_FALSE(json.is_discarded()) << *line;
    lines.push_back(json);
  }
  return lines;
}

std::uint16_t free_port() {
  asio::io_context io;
  asio::ip::tcp::acceptor acceptor(io, {asio::ip::make_address("127.0.0.1"), 0});
  return acceptor.local_endpoint().port();
}

TEST(UsbCli, ListsThePhonesTheToolSees) {
  AdbStandIn adb(stand_in_script("exit 0"));
  tools_only_in(adb.folder());
  ChildProcess cli({kCli, "--json", "usb-list"});
  const auto lines = all_lines(cli);
  EXPECT_EQ(cli.stop(SIGTERM, std::chrono::seconds(10)), 0);
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_EQ(lines[0], Json::parse(R"({"serial":"0815UNAUTH","state":"unauthorized","model":null,"product":null})"));
  EXPECT_EQ(lines[1], Json::parse(R"({"serial":"R58N123ABC","state":"device","model":"SM A525F","product":"a52q"})"));
  EXPECT_EQ(adb.calls(), std::vector<std::string>{"devices -l"});
}

TEST(UsbCli, StreamsThroughTheForwardedPortUnencryptedAndRemovesTheForward) {
  AdbStandIn adb(stand_in_script("exit 0"));
  tools_only_in(adb.folder());
  ChildProcess sim({kPhoneSim, "--port", "0", "--bind", "127.0.0.1", "--name", "Sim Phone", "--size", "320x240"});
  const auto port = testing::announced_port(sim);
  ASSERT_TRUE(port);
  const std::string tcp = "tcp:" + std::to_string(*port);
  // No serial: the first phone in state "device" is chosen.
  ChildProcess cli(cli_arguments({"--seconds", "5", "usb", "--port", std::to_string(*port)}));
  const auto lines = all_lines(cli);
  EXPECT_EQ(cli.stop(SIGTERM, std::chrono::seconds(10)), 0);
  bool streamed = false;
  for (const Json& line : lines) {
    if (line.value("status", "") == "connecting") {
      EXPECT_EQ(line["detail"], "Connecting via USB (ADB R58N123ABC)...");
    }
    if (line.value("status", "") != "connected") continue;
    EXPECT_EQ(line["path"], "USB ADB");
    EXPECT_EQ(line["encrypted"], false);  // the simulator offers encryption; USB never asks for it
    EXPECT_EQ(line["peer"], "Sim Phone");
    streamed = streamed || line.value("frame_sequence", 0) > 0;
  }
  EXPECT_TRUE(streamed);
  EXPECT_EQ(adb.calls(), (std::vector<std::string>{"devices -l", "-s R58N123ABC forward " + tcp + " " + tcp,
                                                   "-s R58N123ABC forward --remove " + tcp}));
}

// The session's failure line (JSON status and standard error) and exit code.
std::string failure_of(const std::vector<std::string>& command) {
  ChildProcess cli(cli_arguments(command));
  const auto lines = all_lines(cli);
  EXPECT_EQ(cli.stop(SIGTERM, std::chrono::seconds(10)), 1);
  if (lines.empty() || lines.back().value("status", "") != "failed") return "(no failure line)";
  return lines.back()["detail"];
}

TEST(UsbCli, EachFailureSaysWhy) {
  const std::string closed = std::to_string(free_port());
  {
    AdbStandIn adb(stand_in_script("printf 'error: device unauthorized.\\nThis adb server'\"'\"'s $ADB_VENDOR_KEYS is not set\\n' >&2; exit 1"));
    tools_only_in(adb.folder());
    EXPECT_EQ(failure_of({"usb", "R58N123ABC", "--port", "7878"}),
              "ADB forward failed: ADB error: adb forward failed (R58N123ABC): error: device unauthorized.\n"
              "This adb server's $ADB_VENDOR_KEYS is not set");
    // The forward it tried is removed all the same.
    EXPECT_EQ(adb.calls(), (std::vector<std::string>{"-s R58N123ABC forward tcp:7878 tcp:7878",
                                                     "-s R58N123ABC forward --remove tcp:7878"}));
  }
  {
    AdbStandIn adb(stand_in_script("exit 0"));
    tools_only_in(adb.folder());
    const std::string refused = failure_of({"usb", "R58N123ABC", "--port", closed});
    EXPECT_EQ(refused.rfind("USB connection failed (make sure Harbinova Android is open): ", 0), 0u) << refused;
    EXPECT_GT(refused.size(), std::string("USB connection failed (make sure Harbinova Android is open): ").size());
    EXPECT_EQ(adb.calls().back(), "-s R58N123ABC forward --remove tcp:" + closed);
  }
  {
    // The camera page over USB: the tool's refusal of the reverse, and the reverse it tried removed.
    AdbStandIn adb(stand_in_script("printf 'adb: error: device unauthorized.\\n' >&2; exit 1"));
    tools_only_in(adb.folder());
    ::setenv("XDG_CONFIG_HOME", (adb.folder() / "config").c_str(), 1);  // the page's certificate
    const std::string page = std::to_string(free_port());
    EXPECT_EQ(failure_of({"browser", "--port", page, "--usb", "R58N123ABC"}),
              "ADB reverse failed: ADB error: adb reverse failed (R58N123ABC): adb: error: device unauthorized.");
    EXPECT_EQ(adb.calls(), (std::vector<std::string>{"-s R58N123ABC reverse tcp:" + page + " tcp:" + page,
                                                     "-s R58N123ABC reverse --remove tcp:" + page}));
  }
  {
    AdbStandIn nowhere("exit 0");
    tools_only_in(nowhere.folder() / "empty");
    EXPECT_EQ(failure_of({"usb", "R58N123ABC"}), "ADB forward failed: ADB error: adb binary not found");
    // Without a serial the phone list is needed first.
    auto listing = ChildProcess({kCli, "usb-list"});
    while (listing.read_line(std::chrono::seconds(10))) {
    }
    EXPECT_EQ(listing.stop(SIGTERM, std::chrono::seconds(10)), 1);
  }
}

TEST(UsbCli, AHungToolIsKilledAtTheTimeLimit) {
  AdbStandIn adb(stand_in_script("echo $$ > \"${0%/*}/forward.pid\"; exec /bin/sleep 600"));
  tools_only_in(adb.folder());
  EXPECT_EQ(failure_of({"usb", "R58N123ABC", "--port", "7878"}),
            "ADB forward failed: ADB error: adb forward failed (R58N123ABC): no answer within 10 s (stopped)");
  std::ifstream pid_file(adb.folder() / "forward.pid");
  pid_t pid = 0;
  ASSERT_TRUE(pid_file >> pid);
  EXPECT_NE(::kill(pid, 0), 0);  // gone, not left sleeping
  EXPECT_EQ(adb.calls().back(), "-s R58N123ABC forward --remove tcp:7878");
}

}  // namespace
}  // namespace quillonex
