// The USB link's use of the Android debug bridge tool: locating it, listing
// the phones it sees (`adb devices -l`), and forwarding a loopback TCP port of
// the PC to the phone (`adb -s SERIAL forward tcp:P tcp:Q`, undone with
// `forward --remove`). The receiver never talks to USB itself: the session
// then connects to 127.0.0.1 with the direct link, unencrypted. The other
// way round, `adb -s SERIAL reverse tcp:P tcp:Q` (undone with `reverse
// --remove`) lets the phone's browser open http://localhost:P and reach the
// PC's port Q: the camera page over USB, a secure context without a
// certificate.
//
// Every run of the tool is bounded by kAdbTimeLimit: a tool that hangs is
// killed and the call fails with an Adb error. These functions block the
// calling thread for the run; the session and the window use them through
// AdbWorker (adb_worker.h), never on the run time's worker or the window's
// frame loop. Error texts are single lines (a trailing line break of the
// tool's own message is dropped). Any thread.
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"
#include "platform/adb_location.h"
#include "transport/transport_error.h"

namespace quillonex {

inline constexpr std::chrono::seconds kAdbTimeLimit{10};

// One line of the tool's device list.
struct UsbPhone {
  std::string serial;
  std::string state;                   // "device", "unauthorized", "offline"... as the tool says
  std::optional<std::string> model;    // "model:" word, underscores turned into spaces
  std::optional<std::string> product;  // "product:" word, unchanged
  bool operator==(const UsbPhone&) const = default;
};

// The first candidate of the system's search order that is a regular file.
std::optional<std::filesystem::path> find_adb(const platform::EnvironmentLookup& lookup);
std::optional<std::filesystem::path> find_adb();

// The phones in the output of `adb devices -l`, in the tool's order. The
// header line "List of devices attached" is recognised by its text wherever
// it stands, and the tool's "*" notices and blank lines are skipped, as are
// lines with fewer than two words. Invalid UTF-8 is replaced.
std::vector<UsbPhone> parse_device_list(std::string_view output);

// Where the tool is and how long one run may take; tests choose their own.
struct AdbTool {
  std::optional<std::filesystem::path> path;  // nothing: not installed
  std::chrono::milliseconds time_limit = kAdbTimeLimit;
  static AdbTool locate() { return AdbTool{find_adb(), kAdbTimeLimit}; }
};

Result<std::vector<UsbPhone>, TransportError> list_usb_phones(const AdbTool& tool);
Status<TransportError> adb_forward(const AdbTool& tool, std::string_view serial, std::uint16_t pc_port,
                                   std::uint16_t phone_port);
// Failures are ignored: the forwarding then simply stays or was never there.
void adb_forward_remove(const AdbTool& tool, std::string_view serial, std::uint16_t pc_port);

// The phone's loopback port `phone_port` leads to the PC's `pc_port`.
Status<TransportError> adb_reverse(const AdbTool& tool, std::string_view serial, std::uint16_t phone_port,
                                   std::uint16_t pc_port);
// Failures are ignored, as for a forward.
void adb_reverse_remove(const AdbTool& tool, std::string_view serial, std::uint16_t phone_port);

}  // namespace quillonex
