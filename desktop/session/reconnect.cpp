#include "desktop/session/reconnect.h"

#include <algorithm>
#include <cstdio>
#include <system_error>

#include "base/overloaded.h"
#include "transport/public_net.h"

namespace quillonex::desktop {
namespace {

constexpr std::chrono::seconds kFirstDelay{1};
constexpr std::chrono::seconds kLongestDelay{10};

std::string reconnect_address(const ConnectKind& kind, std::string_view pc_address) {
  return std::visit(
      Overloaded{
          [](const UsbConnect& usb) { return "ADB " + usb.device_serial; },
          [](const WifiConnect& wifi) { return wifi.address; },
          [&](const WifiServerConnect& server) {
            return "the phone (listening on " + std::string(pc_address) + ":" + std::to_string(server.port) + ")";
          },
          // The room as the relay knows it (the command line passes it as typed).
          [](const PublicConnect& relay) { return "Public Room " + normalize_room_code(relay.room_code); },
          [](const TestCameraConnect&) { return std::string("the test camera"); },
          [](const BrowserConnect&) { return std::string("the phone's browser"); },
      },
      kind);
}

}  // namespace

std::chrono::seconds reconnect_delay(std::uint32_t attempt) {
  // Doubling from 1 s (1, 2, 4, 8) would pass the longest wait at the fifth attempt.
  if (attempt > 4) return kLongestDelay;
  return kFirstDelay * (1 << (std::max<std::uint32_t>(attempt, 1) - 1));
}

bool may_come_back(const TransportError& error) {
  switch (error.kind) {
    case TransportError::Kind::Io:
    case TransportError::Kind::ConnectionClosed:
    case TransportError::Kind::Adb:
    case TransportError::Kind::Relay:
      return true;
    case TransportError::Kind::Handshake:
      // A peer that took the connection and then said nothing in time (a
      // phone still starting, a link that dropped mid-handshake), not one
      // that answered with something else.
      return error.os_error == std::errc::timed_out;
    case TransportError::Kind::Crypto:
    case TransportError::Kind::Frame:
      return false;
  }
  return false;
}

std::string reconnecting_message(const ConnectKind& kind, std::string_view pc_address, std::uint32_t attempt) {
  return "Reconnecting to " + reconnect_address(kind, pc_address) + "\u2026 (attempt " + std::to_string(attempt) +
         ")";
}

std::vector<CameraCommand> restoring_commands(const ActiveCameraState& mirror, std::uint32_t fps,
                                              std::uint32_t bitrate_kbps) {
  std::vector<CameraCommand> commands;
  // The lens first: a phone may reset its controls when it switches.
  if (!mirror.camera_id.empty()) commands.push_back(SwitchCamera{mirror.camera_id, mirror.physical_id});
  commands.push_back(SetAudioEnabled{mirror.audio_enabled});
  const bool sized = mirror.width > 0 && mirror.height > 0;
  commands.push_back(SetStreamProfile{sized ? mirror.width : 1920, sized ? mirror.height : 1080, fps,
                                      mirror.codec == VideoCodec::RawRgba ? VideoCodec::H264 : mirror.codec,
                                      bitrate_kbps});
  if (mirror.zoom_ratio > 0) commands.push_back(SetZoom{mirror.zoom_ratio});
  commands.push_back(SetExposureMode{mirror.exposure_mode});
  if (mirror.exposure_mode == ExposureMode::Manual && mirror.manual_iso > 0 && mirror.manual_exposure_ns > 0) {
    commands.push_back(SetManualExposure{mirror.manual_iso, mirror.manual_exposure_ns});
  }
  commands.push_back(SetExposureCompensation{mirror.ev_compensation});
  commands.push_back(SetAeLock{mirror.ae_lock});
  commands.push_back(SetFocusMode{mirror.focus_mode});
  if (mirror.focus_mode == FocusMode::Manual) commands.push_back(SetManualFocus{mirror.manual_focus_diopters});
  std::optional<std::uint32_t> kelvin;
  if (mirror.white_balance_mode == WhiteBalanceMode::ManualKelvin && mirror.manual_kelvin > 0) kelvin = mirror.manual_kelvin;
  commands.push_back(SetWhiteBalance{mirror.white_balance_mode, kelvin});
  commands.push_back(SetAwbLock{mirror.awb_lock});
  commands.push_back(SetStabilization{mirror.stabilization});
  commands.push_back(SetTorch{mirror.torch_enabled, mirror.torch_strength});
  commands.push_back(SetHdr{mirror.hdr_enabled});
  commands.push_back(SetTransform{mirror.rotation_deg, mirror.mirror_horizontal, mirror.mirror_vertical});
  commands.push_back(RequestKeyframe{});
  return commands;
}

std::string outage_text(std::chrono::steady_clock::duration outage) {
  const double seconds = std::chrono::duration<double>(outage).count();
  char text[32];
  std::snprintf(text, sizeof text, "%.1f s", std::max(0.0, seconds));
  return text;
}

}  // namespace quillonex::desktop
