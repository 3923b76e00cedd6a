// The session's USB path: forward a loopback port of the PC to the phone
// through the Android debug bridge tool, then the direct link to
// 127.0.0.1 without encryption.
#include <asio/ip/address_v4.hpp>

#include "desktop/session/session_task.h"

namespace quillonex::desktop {

asio::awaitable<Result<EstablishedLink, std::optional<std::string>>> SessionTask::connect_usb(
    const UsbConnect& usb, const std::string& client_name) {
  using Failure = std::optional<std::string>;
  // The tool runs on the adb worker's thread; this task only waits. The
  // lease is the forward record: releasing it (at the end of the task, for
  // whatever reason) removes the forwarding.
  auto forwarded = co_await environment_.adb->forward(usb.device_serial, usb.local_port, usb.phone_port, usb_forward_);
  if (!forwarded) co_return unexpected(Failure("ADB forward failed: " + forwarded.error().text()));

  const asio::ip::tcp::endpoint loopback(asio::ip::address_v4::loopback(), usb.local_port);
  LinkOptions options{client_name, std::string(), false};
  AttemptLimits limits{.stop = stop_};  // stop abandons the attempt, as on Wi-Fi
  auto link = co_await connect_direct(loopback, std::move(options), std::string(kPathUsbAdb), std::move(limits));
  if (!link) {
    co_return unexpected(
        Failure("USB connection failed (make sure Harbinova Android is open): " + link.error().text()));
  }
  co_return std::move(*link);
}

}  // namespace quillonex::desktop
