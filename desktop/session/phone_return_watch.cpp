#include "desktop/session/phone_return_watch.h"

#include <algorithm>

#include "transport/adb_worker.h"
#include "transport/discovery.h"
#include "transport/socket_address.h"

namespace quillonex::desktop {

PhoneReturnWatch::PhoneReturnWatch(const ConnectKind& kind, const SessionEnvironment& environment,
                                   Clock::time_point since, bool usb_phone_missing)
    : since_(since) {
  if (const auto* wifi = std::get_if<WifiConnect>(&kind); wifi && environment.discovery) {
    if (auto phone = parse_ip_and_port(wifi->address)) {
      discovery_ = environment.discovery;
      wifi_phone_ = *phone;
    }
  } else if (const auto* usb = std::get_if<UsbConnect>(&kind); usb && environment.adb) {
    adb_ = environment.adb;
    usb_serial_ = usb->device_serial;
    usb_missing_ = usb_phone_missing;
  }
}

bool PhoneReturnWatch::back(Clock::time_point now) {
  if (wifi_phone_) {
    const auto heard = discovery_->last_heard(wifi_phone_->first, wifi_phone_->second);
    return heard && *heard > since_;
  }
  return !usb_serial_.empty() && usb_back(now);
}

bool PhoneReturnWatch::usb_back(Clock::time_point now) {
  if (listing_.valid() && listing_.wait_for(std::chrono::seconds(0)) == std::future_status::ready) {
    const auto listed = listing_.get();
    const bool ready = listed && std::ranges::any_of(*listed, [&](const UsbPhone& phone) {
                         return phone.serial == usb_serial_ && phone.state == "device";
                       });
    if (ready && usb_missing_) return true;
    if (!ready) usb_missing_ = true;  // gone now: its return is the sign
  }
  if (!listing_.valid() && now >= next_listing_) {
    listing_ = adb_->list_phones();
    next_listing_ = now + kUsbListingInterval;
  }
  return false;
}

}  // namespace quillonex::desktop
