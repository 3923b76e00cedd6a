// The Android debug bridge tool as the USB link uses it: the device list
// parser, the search for the tool, the exact command lines with a stand-in
// tool, every failure text, the time limit, and the forward leases of the
// adb worker (removal when released, a newer forward on the port kept).
#include "transport/adb.h"

#include <gtest/gtest.h>

#include <asio/co_spawn.hpp>
#include <asio/io_context.hpp>
#include <asio/use_future.hpp>

#include "adb_stand_in.h"
#include "transport/adb_worker.h"

namespace quillonex {
namespace {

using testing::AdbStandIn;
using testing::scripted_devices;

TEST(AdbDeviceList, ParsesTheToolsListing) {
  const UsbPhone a52{"R58N123ABC", "device", "SM A525F", "a52q"};
  struct Case {
    const char* name;
    std::string output;
    std::vector<UsbPhone> expected;
  };
  const Case cases[] = {
      {"one phone",
       "List of devices attached\nR58N123ABC device usb:1-1 product:a52q model:SM_A525F device:a52q\n\n",
       {a52}},
      {"header only", "List of devices attached\n\n", {}},
      {"nothing at all", "", {}},
      {"daemon notices before the header",
       "* daemon not running; starting now at tcp:5037\n* daemon started successfully\nList of devices attached\n"
       "R58N123ABC\tdevice usb:1-1 product:a52q model:SM_A525F device:a52q\n",
       {a52}},
      // A first line that is not the header is a phone, not something to skip.
      {"no header", "emulator-5554 device product:sdk model:sdk_phone\n",
       {{"emulator-5554", "device", "sdk phone", "sdk"}}},
      {"CRLF line ends and padding", "List of devices attached\r\n  0123 unauthorized usb:2-1 transport_id:3  \r\n",
       {{"0123", "unauthorized", std::nullopt, std::nullopt}}},
      {"serial without state", "List of devices attached\nLONELY\nR58N123ABC offline\n",
       {{"R58N123ABC", "offline", std::nullopt, std::nullopt}}},
      {"repeated keys: the later wins", "List of devices attached\nX device model:A_B model:C_D product:p1 product:p2\n",
       {{"X", "device", "C D", "p2"}}},
      {"empty values", "List of devices attached\nX device model: product:\n", {{"X", "device", "", ""}}},
      {"two phones in the tool's order", "List of devices attached\nZZZ device\nAAA recovery\n",
       {{"ZZZ", "device", std::nullopt, std::nullopt}, {"AAA", "recovery", std::nullopt, std::nullopt}}},
      {"invalid UTF-8 replaced", "List of devices attached\nX device model:Caf\xE9\n",
       {{"X", "device", "Caf\xEF\xBF\xBD", std::nullopt}}},
  };
  for (const Case& c : cases) EXPECT_EQ(parse_device_list(c.output), c.expected) << c.name;
}

// ---- finding the tool ------------------------------------------------------------

// A folder with "adb" files where asked; removed with the object.
struct ToolFolders {
  std::filesystem::path root;
  ToolFolders() {
    std::string pattern = (std::filesystem::temp_directory_path() / "quillonex-find-XXXXXX").string();
    root = ::mkdtemp(pattern.data());
  }
  ~ToolFolders() { std::filesystem::remove_all(root); }
  std::filesystem::path tool_in(const std::string& folder) {
    std::filesystem::create_directories(root / folder);
    std::ofstream(root / folder / "adb") << "#!/bin/sh\n";
    return root / folder / "adb";
  }
};

TEST(FindAdb, TakesTheFirstExistingFileInSearchOrder) {
  ToolFolders folders;
  const auto on_path = folders.tool_in("bin");
  const auto in_sdk = folders.tool_in("sdk/platform-tools");
  folders.tool_in("fake-path-entry/adb");  // a folder named adb is no tool
  const std::string root = folders.root.string();
  std::map<std::string, std::string> variables = {
      {"PATH", root + "/empty:" + root + "/fake-path-entry:" + root + "/bin"},
      {"ANDROID_HOME", root + "/sdk"},
  };
  auto lookup = [&](std::string_view name) -> std::optional<std::string> {
    const auto found = variables.find(std::string(name));
    return found == variables.end() ? std::nullopt : std::optional(found->second);
  };
  EXPECT_EQ(find_adb(lookup), on_path);  // PATH beats ANDROID_HOME
  variables.erase("PATH");
  EXPECT_EQ(find_adb(lookup), in_sdk);
  variables.clear();
  EXPECT_EQ(find_adb(lookup), std::nullopt);

  // Not found: each operation's own text.
  const AdbTool missing{std::nullopt};
  EXPECT_EQ(list_usb_phones(missing).error().text(),
            "ADB error: adb not found in PATH or $HOME/Android/Sdk/platform-tools");
  EXPECT_EQ(adb_forward(missing, "R58N123ABC", 7878, 7878).error().text(), "ADB error: adb binary not found");
  adb_forward_remove(missing, "R58N123ABC", 7878);  // quietly nothing
}

// ---- running the tool ---------------------------------------------------------------

AdbTool tool_of(const AdbStandIn& stand_in, std::chrono::milliseconds limit = kAdbTimeLimit) {
  return AdbTool{stand_in.path(), limit};
}

TEST(AdbCommands, RunTheExactCommandLines) {
  AdbStandIn adb(scripted_devices(
      "* daemon started successfully\nList of devices attached\nR58N123ABC device usb:1-1 product:a52q "
      "model:SM_A525F device:a52q\n"));
  const auto phones = list_usb_phones(tool_of(adb));
  ASSERT_TRUE(phones) << phones.error().text();
  ASSERT_EQ(phones->size(), 1u);
  EXPECT_EQ((*phones)[0].model, "SM A525F");
  EXPECT_TRUE(adb_forward(tool_of(adb), "R58N123ABC", 7878, 7878));
  EXPECT_TRUE(adb_forward(tool_of(adb), "R58N123ABC", 9001, 7878));
  adb_forward_remove(tool_of(adb), "R58N123ABC", 9001);
  EXPECT_EQ(adb.calls(), (std::vector<std::string>{"devices -l", "-s R58N123ABC forward tcp:7878 tcp:7878",
                                                   "-s R58N123ABC forward tcp:9001 tcp:7878",
                                                   "-s R58N123ABC forward --remove tcp:9001"}));
}

TEST(AdbCommands, FailuresSayWhatTheToolSaid) {
  // Non-zero exits with the tool's standard error, its line break dropped.
  AdbStandIn adb("echo 'noise on stdout'; printf 'error: device unauthorized.\\r\\n' >&2; exit 1");
  EXPECT_EQ(list_usb_phones(tool_of(adb)).error().text(), "ADB error: adb devices failed: error: device unauthorized.");
  EXPECT_EQ(adb_forward(tool_of(adb), "R58N123ABC", 7878, 7878).error().text(),
            "ADB error: adb forward failed (R58N123ABC): error: device unauthorized.");
  // A file that cannot be started (not executable).
  AdbStandIn broken("exit 0");
  std::filesystem::permissions(broken.path(), std::filesystem::perms::owner_read);
  const std::string denied = list_usb_phones(tool_of(broken)).error().text();
  EXPECT_EQ(denied.rfind("ADB error: Failed to run adb: ", 0), 0u) << denied;
  EXPECT_GT(denied.size(), std::string("ADB error: Failed to run adb: ").size());
  const std::string forward_denied = adb_forward(tool_of(broken), "S", 1, 1).error().text();
  EXPECT_EQ(forward_denied.rfind("ADB error: adb forward failed: ", 0), 0u) << forward_denied;
}

TEST(AdbCommands, AHungToolIsKilledAtTheTimeLimit) {
  AdbStandIn adb("exec sleep 600");
  const auto limit = std::chrono::milliseconds(1000);
  EXPECT_EQ(list_usb_phones(tool_of(adb, limit)).error().text(),
            "ADB error: adb devices failed: no answer within 1 s (stopped)");
  EXPECT_EQ(adb_forward(tool_of(adb, limit), "R58N123ABC", 7878, 7878).error().text(),
            "ADB error: adb forward failed (R58N123ABC): no answer within 1 s (stopped)");
}

// ---- the worker's forward leases ------------------------------------------------

// Runs AdbWorker::forward to completion on an io_context of its own.
Status<TransportError> forward_with(AdbWorker& worker, const std::string& serial, std::uint16_t port,
                                    std::unique_ptr<AdbWorker::ForwardLease>& lease) {
  asio::io_context io;
  auto result = asio::co_spawn(io, worker.forward(serial, port, port, lease), asio::use_future);
  io.run();
  return result.get();
}

TEST(AdbWorker, ReleasingALeaseRemovesItsForwardUnlessANewerOneTookThePort) {
  AdbStandIn adb("exit 0");
  {
    auto worker = std::make_shared<AdbWorker>([&] { return tool_of(adb); });
    std::unique_ptr<AdbWorker::ForwardLease> first, second, other_port;
    EXPECT_TRUE(forward_with(*worker, "AAA", 7878, first));
    EXPECT_TRUE(forward_with(*worker, "BBB", 7878, second));  // a new session on the same port
    EXPECT_TRUE(forward_with(*worker, "AAA", 7000, other_port));
    first.reset();       // the port is BBB's now: left alone
    other_port.reset();  // removed
    second.reset();      // removed
    const auto listed = worker->list_phones().get();
    EXPECT_TRUE(listed);
  }  // the worker ran every queued command before it ended
  EXPECT_EQ(adb.calls(), (std::vector<std::string>{"-s AAA forward tcp:7878 tcp:7878", "-s BBB forward tcp:7878 tcp:7878",
                                                   "-s AAA forward tcp:7000 tcp:7000", "-s AAA forward --remove tcp:7000",
                                                   "-s BBB forward --remove tcp:7878", "devices -l"}));
}

TEST(AdbWorker, AFailedForwardStillLeavesALease) {
  // A forward the tool gave up on may still have been made: the lease removes it.
  AdbStandIn adb("case \"$3\" in forward) [ \"$4\" = --remove ] && exit 0; echo 'error: closed' >&2; exit 1;; esac");
  auto worker = std::make_shared<AdbWorker>([&] { return tool_of(adb); });
  std::unique_ptr<AdbWorker::ForwardLease> lease;
  EXPECT_EQ(forward_with(*worker, "AAA", 7878, lease).error().text(),
            "ADB error: adb forward failed (AAA): error: closed");
  ASSERT_TRUE(lease);
  lease.reset();
  worker.reset();
  EXPECT_EQ(adb.calls(),
            (std::vector<std::string>{"-s AAA forward tcp:7878 tcp:7878", "-s AAA forward --remove tcp:7878"}));
}

}  // namespace
}  // namespace quillonex
