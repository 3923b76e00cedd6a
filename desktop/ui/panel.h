// What every panel of the window works with: the session record of this
// frame (read-only), the actions it may ask of the application object, and
// the few values that several panels show or change (the preview switch,
// the stream choices, the notice, the focus marker).
//
// A panel is a small object that owns its own state and draws itself with
// draw(); it borrows the context's objects from DesktopApp, which owns them
// and outlives every panel. Main thread only (the audio lock aside).
#pragma once

#include <chrono>
#include <cstdint>
#include <mutex>

#include "desktop/session/connect_request.h"
#include "desktop/session/session_state.h"
#include "desktop/ui/layout_rules.h"
#include "desktop/ui/widgets.h"
#include "desktop/view/timed_marks.h"
#include "protocol/camera_command.h"

namespace quillonex::desktop::ui {

struct AppServices;

// The session as this frame shows it, read once before any panel draws.
struct SessionView {
  desktop::SessionState state;
  StatusKind status = StatusKind::Idle;
};

// What the panels ask of the application object.
class PanelActions {
 public:
  virtual ~PanelActions() = default;
  // The single path of every camera command (see DesktopApp::send_command).
  virtual void send_command(CameraCommand command) = 0;
  virtual void set_preview_enabled(bool enabled) = 0;
  virtual void start_connection() = 0;
  virtual void start_test_camera() = 0;
  virtual void stop_session() = 0;
  virtual void save_snapshot() = 0;
};

// The values more than one panel reads or writes.
struct SharedViewState {
  using Clock = std::chrono::steady_clock;
  bool preview_enabled = true;
  bool grid_overlay = false;
  // The Connect dialog's check boxes and the frame rate chosen under Stream
  // & Bitrate: what the next session asks for.
  desktop::StreamOptions stream;
  bool reconnect = false;  // "Reconnect automatically": for the phone sessions, not the test camera
  float overlay_opacity = 1.0f;  // the test camera's fading "No Signal" card
  float preview_rate = 0;        // pictures uploaded per second
  desktop::view::Notice notice;
  desktop::view::FocusMarker focus_marker;
  std::mutex audio_lock;  // serialises start/stop/list of the audio output
};

struct PanelContext {
  Kit& kit;
  AppServices& services;
  SharedViewState& shared;
  PanelActions& actions;
};

// The borrowed context, under the names the panels' code uses.
class Panel {
 protected:
  using Clock = std::chrono::steady_clock;
  explicit Panel(const PanelContext& context)
      : kit_(context.kit), services_(context.services), shared_(context.shared), actions_(context.actions) {}

  Kit& kit_;
  AppServices& services_;
  SharedViewState& shared_;
  PanelActions& actions_;
};

}  // namespace quillonex::desktop::ui
