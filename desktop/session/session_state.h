// SessionState: what the session tells its front end (the headless tool
// today; the window's panels, being built, will read the same) — status, the
// phone's records, the newest preview picture and the stream figures — in one
// record behind one lock. Created once at start-up, kept for the life of the
// process; every session (and the test camera, once built) writes into the
// same record.
//
// Threads: the session task writes short copies under the lock; the front
// end copies out when it reports (the window will: once per frame, taking the
// preview picture out of its slot).
// Nobody holds the lock while decoding, sending or waiting, and no other lock
// is taken while it is held.
//
// SessionCells: the four single values the front end writes and the session
// reads without a lock (a change takes effect at the next batch).
#pragma once

#include <atomic>
#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <variant>

#include "base/bytes.h"
#include "desktop/publish/preview.h"
#include "desktop/session/status_text.h"
#include "protocol/capabilities.h"
#include "protocol/hello.h"

namespace quillonex::desktop {

// ---- status ------------------------------------------------------------------

struct StatusIdle {
  bool operator==(const StatusIdle&) const = default;
};
struct StatusConnecting {
  std::string message;
  bool operator==(const StatusConnecting&) const = default;
};
struct StatusConnected {
  std::string peer_name;
  std::string path_label;
  bool encrypted = false;
  bool operator==(const StatusConnected&) const = default;
};
struct StatusFailed {
  std::string message;
  bool operator==(const StatusFailed&) const = default;
};
using SessionStatus = std::variant<StatusIdle, StatusConnecting, StatusConnected, StatusFailed>;

// "idle", "connecting", "connected", "failed".
std::string_view status_name(const SessionStatus& status);

// ---- values ------------------------------------------------------------------

// The figures the desktop measures itself (see stream_stats.h).
struct StreamStatistics {
  float received_fps = 0;
  float presented_fps = 0;
  std::uint32_t bitrate_kbps = 0;
  bool operator==(const StreamStatistics&) const = default;
};

// The phone's telemetry before it has sent any.
StreamTelemetry default_telemetry();

inline constexpr char kReadyText[] = "Ready";

struct SessionState {
  SessionStatus status = StatusIdle{};
  std::string status_detail = kReadyText;
  std::string decoder_label = kReadyText;
  ActiveCameraState camera_state;             // kept by reset
  std::optional<DeviceCapabilities> capabilities;
  std::optional<std::string> virtual_camera_note;  // kept by reset
  std::optional<PreviewPicture> latest_frame;
  std::uint64_t frame_sequence = 0;
  std::uint64_t session_identity = 0;  // kept by reset
  StreamTelemetry telemetry = default_telemetry();
  StreamStatistics statistics;
  float round_trip_ms = 0;
  bool virtual_camera_active = false;
  bool test_camera_active = false;
  bool test_camera_stopping = false;
  float stop_progress = 0;

  // The stop operation's reset: every field back to its start value except
  // the camera state, the virtual camera note and the session identity.
  void reset();
  // Sets Failed with `message`, copies it into the detail and clears
  // virtual camera active.
  void set_failed(std::string message);
  // One more successful connection; never 0 after wrapping.
  void advance_session_identity();
};

// The record and its lock.
class SharedSessionState {
 public:
  template <class F>
  decltype(auto) with_lock(F&& change) {
    std::lock_guard<std::mutex> hold(lock_);
    return std::forward<F>(change)(state_);
  }
  SessionState snapshot() {
    std::lock_guard<std::mutex> hold(lock_);
    SessionState copy;
    copy.status = state_.status;
    copy.status_detail = state_.status_detail;
    copy.decoder_label = state_.decoder_label;
    copy.camera_state = state_.camera_state;
    copy.capabilities = state_.capabilities;
    copy.virtual_camera_note = state_.virtual_camera_note;
    copy.frame_sequence = state_.frame_sequence;
    copy.session_identity = state_.session_identity;
    copy.telemetry = state_.telemetry;
    copy.statistics = state_.statistics;
    copy.round_trip_ms = state_.round_trip_ms;
    copy.virtual_camera_active = state_.virtual_camera_active;
    copy.test_camera_active = state_.test_camera_active;
    copy.test_camera_stopping = state_.test_camera_stopping;
    copy.stop_progress = state_.stop_progress;
    return copy;  // without the preview picture: a front end takes that out separately
  }

 private:
  std::mutex lock_;
  SessionState state_;
};

// ---- cells written by the front end ------------------------------------------

struct SessionCells {
  std::atomic<bool> preview_enabled{true};
  std::atomic<bool> window_minimized{false};
  std::atomic<bool> virtual_camera_output{true};
  std::atomic<std::uint32_t> requested_bitrate_kbps{0};  // 0: none requested; stop sets 0
};

}  // namespace quillonex::desktop
