// PhoneReturnWatch: signs, between two reconnect attempts, that a lost
// phone is back, so that the next attempt need not wait for its turn on the
// schedule (up to 10 s):
//   Wi-Fi  its discovery beacon — from its address, for its stream port —
//          heard after the last attempt (a phone back on the LAN announces
//          itself within a second)
//   USB    the debug bridge lists its serial ready again after it was gone
//          (the cable put back); listed once a second on the adb worker's
//          thread, never waited for
// The other modes have none: the phone connects to the receiver (server
// mode, the browser page), or the relay's join itself waits for it.
//
// Made by the session task for one wait and used on its thread only.
#pragma once

#include <chrono>
#include <cstdint>
#include <future>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <asio/ip/address.hpp>

#include "desktop/session/connect_request.h"
#include "desktop/session/session.h"
#include "transport/adb.h"

namespace quillonex::desktop {

class PhoneReturnWatch {
 public:
  using Clock = std::chrono::steady_clock;
  static constexpr std::chrono::seconds kUsbListingInterval{1};

  // `since`: when the last attempt ended (older beacons say nothing);
  // `usb_phone_missing`: that attempt found no such phone on the bridge.
  PhoneReturnWatch(const ConnectKind& kind, const SessionEnvironment& environment, Clock::time_point since,
                   bool usb_phone_missing);

  // True once a sign has come; starts the next USB listing when one is due.
  bool back(Clock::time_point now);

 private:
  bool usb_back(Clock::time_point now);

  std::shared_ptr<DiscoveryTable> discovery_;
  std::optional<std::pair<asio::ip::address, std::uint16_t>> wifi_phone_;  // its address and stream port
  Clock::time_point since_;
  std::shared_ptr<AdbWorker> adb_;
  std::string usb_serial_;  // empty: not a USB phone
  bool usb_missing_ = false;
  std::future<Result<std::vector<UsbPhone>, TransportError>> listing_;
  Clock::time_point next_listing_{};
};

}  // namespace quillonex::desktop
