// The signs that a lost phone is back before its next attempt: a Wi-Fi
// phone's beacon newer than the last attempt (for its own stream port), and
// a USB phone listed ready by the debug bridge after it was gone — never one
// that was there all along (its app restarting), nor one the bridge lists
// but may not use.
#include "desktop/session/phone_return_watch.h"

#include <gtest/gtest.h>

#include <fstream>
#include <thread>

#include "../../transport/adb_stand_in.h"
#include "transport/adb_worker.h"
#include "transport/discovery.h"

namespace quillonex::desktop {
namespace {

using Clock = PhoneReturnWatch::Clock;
using testing::AdbStandIn;

DiscoveryBeacon beacon_for(std::uint16_t stream_port) {
  DiscoveryBeacon beacon;
  beacon.magic = "QUILLONEX_DISCOVER_V1";
  beacon.device_name = "Phone";
  beacon.model = "Model";
  beacon.stream_port = stream_port;
  return beacon;
}

TEST(PhoneReturnWatch, AWifiPhoneIsBackWhenItsBeaconFollowsTheLastAttempt) {
  SessionEnvironment environment;
  environment.discovery = std::make_shared<DiscoveryTable>();
  const auto phone = asio::ip::make_address("192.168.1.20");
  const Clock::time_point since = Clock::now();
  PhoneReturnWatch watch(WifiConnect{"192.168.1.20:7878", "", true}, environment, since, false);
  EXPECT_FALSE(watch.back(since));
  environment.discovery->record(phone, beacon_for(7878), since - std::chrono::seconds(1));
  EXPECT_FALSE(watch.back(since)) << "a beacon from before the attempt";
  environment.discovery->record(asio::ip::make_address("192.168.1.21"), beacon_for(7878), since + std::chrono::seconds(1));
  EXPECT_FALSE(watch.back(since)) << "another phone";
  environment.discovery->record(phone, beacon_for(9000), since + std::chrono::seconds(1));
  EXPECT_FALSE(watch.back(since)) << "another stream port";
  environment.discovery->record(phone, beacon_for(7878), since + std::chrono::seconds(1));
  EXPECT_TRUE(watch.back(since));
}

// A stand-in bridge whose listing is the file `devices` beside it.
struct Bridge {
  AdbStandIn tool{"case \"$1\" in devices) cat \"$(dirname \"$0\")/devices\"; exit 0;; esac\nexit 0"};
  std::shared_ptr<AdbWorker> worker =
      std::make_shared<AdbWorker>([this] { return AdbTool{tool.path(), kAdbTimeLimit}; });

  void lists(const std::string& lines) { std::ofstream(tool.folder() / "devices") << "List of devices attached\n" << lines; }
  std::size_t listings() const {
    std::size_t count = 0;
    for (const std::string& call : tool.calls()) count += call.starts_with("devices");
    return count;
  }
};

// Calls back() with the clock moved on by a listing interval each time,
// until `listings` more listings have run (each one taken by the watch), or
// back() says so; what back() said last.
bool run_listings(PhoneReturnWatch& watch, const Bridge& bridge, Clock::time_point& now, std::size_t listings) {
  const std::size_t until = bridge.listings() + listings;
  const auto deadline = Clock::now() + std::chrono::seconds(20);
  while (Clock::now() < deadline) {
    if (watch.back(now)) return true;
    if (bridge.listings() >= until) {
      // One more turn takes the last listing's answer.
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
      return watch.back(now);
    }
    now += PhoneReturnWatch::kUsbListingInterval;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  ADD_FAILURE() << "the bridge was not asked";
  return false;
}

TEST(PhoneReturnWatch, AUsbPhoneIsBackWhenTheBridgeListsItReadyAfterItWasGone) {
  Bridge bridge;
  SessionEnvironment environment;
  environment.adb = bridge.worker;
  Clock::time_point now = Clock::now();
  const UsbConnect usb{"R58N123ABC", 7878, 7878};

  // Listed all along (its app restarting): no sign; the schedule decides.
  bridge.lists("R58N123ABC device usb:1-1\n");
  PhoneReturnWatch present(usb, environment, now, false);
  EXPECT_FALSE(run_listings(present, bridge, now, 2));

  // Gone, then listed but not usable, then ready: the last is the sign.
  PhoneReturnWatch replugged(usb, environment, now, false);
  bridge.lists("");
  EXPECT_FALSE(run_listings(replugged, bridge, now, 1));
  bridge.lists("R58N123ABC unauthorized usb:1-1\n");
  EXPECT_FALSE(run_listings(replugged, bridge, now, 1));
  bridge.lists("R58N123ABC device usb:1-1\n");
  EXPECT_TRUE(run_listings(replugged, bridge, now, 2));

  // The last attempt found it missing: its first ready listing is the sign.
  PhoneReturnWatch missing(usb, environment, now, true);
  EXPECT_TRUE(run_listings(missing, bridge, now, 2));
}

}  // namespace
}  // namespace quillonex::desktop
