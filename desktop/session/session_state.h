// SessionState: what the session tells the window — status, the phone's
// records and the stream figures — in one record, kept with the newest
// preview picture (the latest-frame slot) behind one lock. Created once at start-up, kept for the life of the
// process; every session (and the test camera) writes into the same record.
//
// Threads: the session task writes short copies under the lock; the window
// copies the record out once per frame and takes the preview picture out of
// its slot. The preview slot sits beside the record, not in it, so that a
// copy of the record never copies a picture and taking one moves it.
// Nobody holds the lock while decoding, sending or waiting, and no other lock
// is taken while it is held.
//
// SessionCells: the four single values the front end writes and the session
// reads without a lock (a change takes effect at the next batch).
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <variant>

#include "base/bytes.h"
#include "desktop/pairing/browser_pairing.h"
#include "desktop/publish/preview.h"
#include "desktop/receive/stream_stats.h"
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
  // 0 while reaching the phone for the first time; N while the session
  // tries again (attempt N) after it lost a connection.
  std::uint32_t reconnect_attempt = 0;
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

// "idle", "connecting", "reconnecting", "connected", "failed".
std::string_view status_name(const SessionStatus& status);

// ---- values ------------------------------------------------------------------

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
  std::uint64_t frame_sequence = 0;
  std::uint64_t session_identity = 0;  // kept by reset
  StreamTelemetry telemetry = default_telemetry();
  StreamStatistics statistics;
  // The last Ping's round trip; unknown before the first Pong and while the
  // latest Ping is unanswered (never the old value).
  std::optional<float> round_trip_ms;
  bool virtual_camera_active = false;
  bool test_camera_active = false;
  bool test_camera_stopping = false;
  float stop_progress = 0;
  // While a browser-phone server runs: its address, fingerprint and QR code.
  std::shared_ptr<const BrowserPairing> browser_pairing;

  // The stop operation's reset: every field back to its start value except
  // the camera state, the virtual camera note and the session identity (the
  // preview slot is emptied by SharedSessionState::reset).
  void reset();
  // Sets Failed with `message`, copies it into the detail and clears
  // virtual camera active.
  void set_failed(std::string message);
  // One more successful connection; never 0 after wrapping.
  void advance_session_identity();
};

// The record, the latest-frame slot (the newest preview picture) and their
// one lock.
class SharedSessionState {
 public:
  template <class F>
  decltype(auto) with_lock(F&& change) {
    std::lock_guard<std::mutex> hold(lock_);
    return std::forward<F>(change)(state_);
  }
  // Like with_lock, with the latest-frame slot as a second argument: a batch
  // stores its picture and figures in one update.
  template <class F>
  decltype(auto) with_lock_and_preview(F&& change) {
    std::lock_guard<std::mutex> hold(lock_);
    return std::forward<F>(change)(state_, preview_);
  }
  // A copy of the whole record (without the preview picture).
  SessionState snapshot() {
    std::lock_guard<std::mutex> hold(lock_);
    return state_;
  }
  // The newest preview picture, moved out of its slot (the window's once per frame).
  std::optional<PreviewPicture> take_preview() {
    std::lock_guard<std::mutex> hold(lock_);
    return std::exchange(preview_, std::nullopt);
  }
  // The stop operation's reset of the record, and the slot emptied.
  void reset() {
    std::lock_guard<std::mutex> hold(lock_);
    state_.reset();
    preview_.reset();
  }

 private:
  std::mutex lock_;
  SessionState state_;
  std::optional<PreviewPicture> preview_;
};

// ---- cells written by the front end ------------------------------------------

struct SessionCells {
  std::atomic<bool> preview_enabled{true};
  std::atomic<bool> window_minimized{false};
  std::atomic<bool> virtual_camera_output{true};
  std::atomic<std::uint32_t> requested_bitrate_kbps{0};  // 0: none requested; stop sets 0
};

}  // namespace quillonex::desktop
