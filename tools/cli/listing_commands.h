// The headless front end's listings and the choice of a USB phone:
//   discover  listens for beacons for the run's seconds, then prints the
//             phones (JSON: device_name, model, ip, stream_port,
//             transport_hint, lens_count, wifi_direct_ssid);
//   usb-list  prints the phones adb sees (JSON: serial, state, model, product).
// Lines go to standard output, errors to standard error; each returns the
// exit code. Main thread; they wait for the listener or the tool.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "cli_options.h"
#include "transport/adb.h"
#include "transport/discovery.h"

namespace quillonex::cli {

int run_discover(const CliSettings& settings);
int run_usb_list(const CliSettings& settings);

std::string phone_line(const DiscoveredPhone& phone, bool json);
std::string usb_phone_line(const UsbPhone& phone, bool json);

// The serial of the first phone in state "device", or the text to show.
Result<std::string, std::string> first_ready_phone(const Result<std::vector<UsbPhone>, TransportError>& listed);

}  // namespace quillonex::cli
