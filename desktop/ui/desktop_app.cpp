// DesktopApp: construction, the frame update in its order, and the actions
// shared by several panels (commands, preview switch, start and stop).
#include "desktop/ui/desktop_app.h"

#include <imgui_internal.h>

#include "desktop/audio/audio_output.h"
#include "desktop/ui/command_mirror.h"
#include "platform/log.h"

namespace quillonex::desktop::ui {
namespace {

StatusKind kind_of(const desktop::SessionStatus& status) {
  switch (status.index()) {
    case 1: return StatusKind::Connecting;
    case 2: return StatusKind::Connected;
    case 3: return StatusKind::Failed;
    default: return StatusKind::Idle;
  }
}

}  // namespace

DesktopApp::DesktopApp(AppServices services, Kit kit) : services_(std::move(services)), kit_(std::move(kit)) {}

DesktopApp::~DesktopApp() = default;

// ---- the frame update ------------------------------------------------------------------

void DesktopApp::frame() {
  const bool animating = kit_.take_animating();
  connect_.poll_usb_listing();
  trim_once();
  handle_resize_edges();
  handle_minimize();
  central_.upload(minimized_);
  const SessionView session = take_session_view();
  test_camera_bookkeeping(session);
  fade_overlay(session);
  schedule_repaint(session, animating);
  if (tip_.follow(session)) connect_.open() = false;
  expire_marks();

  top_bar_.draw(session, connect_.open());
  settings_.draw(session);
  central_.draw(session);
  top_bar_.draw_window_border();
  connect_.draw(session);
  tip_.draw();
  report_frame_rates();
}

// Every 10 s at debug level: how often the window drew and uploaded, for
// measuring the repaint policy on a real display.
void DesktopApp::report_frame_rates() {
  ++frames_since_report_;
  uploads_since_report_ += central_.take_upload_count();
  const std::chrono::duration<double> elapsed = Clock::now() - report_start_;
  if (elapsed.count() < 10) return;
  log::get("quillonex_desktop")
      ->debug("frame loop: {} frames, {} uploads in {:.2f} s", frames_since_report_, uploads_since_report_,
              elapsed.count());
  frames_since_report_ = uploads_since_report_ = 0;
  report_start_ = Clock::now();
}

void DesktopApp::trim_once() {
  if (memory_trimmed_ || Clock::now() - start_instant_ < std::chrono::milliseconds(2500)) return;
  memory_trimmed_ = true;
  services_.trim_working_set();
}

// The window system's own hit test usually takes presses on the edges before
// they reach the frame; the cursor is ours to set either way, and a press that
// does arrive starts the resize from here.
void DesktopApp::handle_resize_edges() {
  const ImGuiIO& io = ImGui::GetIO();
  if (!ImGui::IsMousePosValid()) return;
  const ResizeEdge edge =
      resize_edge(io.MousePos.x, io.MousePos.y, io.DisplaySize.x, io.DisplaySize.y, services_.host->maximized());
  switch (edge) {
    case ResizeEdge::None: return;
    case ResizeEdge::Left:
    case ResizeEdge::Right: ImGui::SetMouseCursor(ImGuiMouseCursor_ResizeEW); break;
    case ResizeEdge::Top:
    case ResizeEdge::Bottom: ImGui::SetMouseCursor(ImGuiMouseCursor_ResizeNS); break;
    case ResizeEdge::TopLeft:
    case ResizeEdge::BottomRight: ImGui::SetMouseCursor(ImGuiMouseCursor_ResizeNWSE); break;
    case ResizeEdge::TopRight:
    case ResizeEdge::BottomLeft: ImGui::SetMouseCursor(ImGuiMouseCursor_ResizeNESW); break;
  }
  if (ImGui::IsMouseClicked(ImGuiMouseButton_Left)) services_.host->begin_resize(edge);
}

void DesktopApp::handle_minimize() {
  minimized_ = services_.host->minimized().value_or(false);
  services_.session->cells().window_minimized.store(minimized_);
  if (minimize_.update(minimized_)) release_picture_memory();
}

// The live texture, the preview slot and the snapshotter's memory go, and
// the working set is trimmed: nothing shows a picture for a while.
void DesktopApp::release_picture_memory() {
  central_.release_memory();
  services_.session->state().take_preview();
  services_.trim_working_set();
}

SessionView DesktopApp::take_session_view() {
  SessionPort& session = *services_.session;
  // Read before the record: a task that ends in between is seen next frame.
  const bool task_finished = session.task_finished();
  SessionView view{session.state().snapshot()};
  view.status = kind_of(view.state.status);
  if (is_active(view.status) && task_finished) {
    // The task has ended, yet the record still says Connecting or Connected
    // (an ending that wrote nothing): show it as failed rather than stale.
    session.state().with_lock([](desktop::SessionState& state) {
      if (is_active(kind_of(state.status))) state.set_failed(desktop::kSessionEndedUnexpectedly);
    });
    view = SessionView{session.state().snapshot()};
    view.status = kind_of(view.state.status);
  }
  return view;
}

void DesktopApp::test_camera_bookkeeping(const SessionView& session) {
  if (session.state.test_camera_active) {
    test_camera_seen_ = true;
  } else if (session.status == StatusKind::Idle && test_camera_seen_) {
    test_camera_seen_ = false;
    stop_local_audio();
  }
}

void DesktopApp::fade_overlay(const SessionView& session) {
  const float target = overlay_target({session.status, session.state.test_camera_active,
                                       session.state.test_camera_stopping, session.state.stop_progress});
  shared_.overlay_opacity = step_overlay(shared_.overlay_opacity, target, ImGui::GetIO().DeltaTime);
}

void DesktopApp::schedule_repaint(const SessionView& session, bool animating) {
  auto interval = repaint_interval({session.status, shared_.preview_enabled, minimized_,
                                    shared_.focus_marker.showing(), session.state.test_camera_stopping,
                                    shared_.overlay_opacity});
  // A widget still fading needs its next frames soon, whatever the state.
  if (animating && !minimized_) interval = std::min(interval, std::chrono::milliseconds(16));
  last_repaint_interval_ = interval;
  services_.host->repaint_after(interval);
}

void DesktopApp::expire_marks() {
  // Both marks clear themselves by age when asked; asking every frame ends a
  // marker even while no picture shows it (it keeps the 16 ms repaints on).
  shared_.notice.current(Clock::now());
  shared_.focus_marker.current(Clock::now());
}

// ---- actions ---------------------------------------------------------------------------

void DesktopApp::send_command(CameraCommand command) {
  if (!command_is_finite(command)) {
    log::get("quillonex_desktop")->warn("{} with a number that is not finite was not sent", command_name(command));
    return;
  }
  if (const auto* bitrate = std::get_if<SetBitrate>(&command)) {
    services_.session->cells().requested_bitrate_kbps.store(bitrate->bitrate_kbps);
  }
  if (const auto* audio = std::get_if<SetAudioEnabled>(&command)) {
    if (audio->enabled) {
      start_local_audio();
    } else {
      stop_local_audio();
    }
  }
  services_.session->state().with_lock(
      [&](desktop::SessionState& state) { mirror_command(command, state.camera_state); });
  const std::string_view name = command_name(command);
  if (services_.session->send_command(std::move(command))) {
    log::get("quillonex_desktop")->debug("command {} queued", name);
  } else {
    log::get("quillonex_desktop")->debug("command {} dropped: no session runs", name);
  }
}

void DesktopApp::set_preview_enabled(bool enabled) {
  shared_.preview_enabled = enabled;
  services_.session->cells().preview_enabled.store(enabled);
  if (!enabled) release_picture_memory();
}

void DesktopApp::stop_session() {
  services_.session->stop_session();  // stop flag, queue, playback, bitrate cell, reset, trim, repaint
  stop_local_audio();
  if (usb_forward_) {
    services_.remove_usb_forward(usb_forward_->first, usb_forward_->second);
    usb_forward_.reset();
  }
}

void DesktopApp::start_test_camera() {
  services_.session->start_session(
      {desktop::TestCameraConnect{}, shared_.stream});
}

void DesktopApp::start_connection() {
  ConnectForm& form = connect_.form();
  const std::uint16_t port = parse_port(form.port);
  desktop::ConnectKind kind;
  switch (form.mode) {
    case ConnectMode::Wifi: kind = desktop::WifiConnect{wifi_address(form.device_address, port), "", true}; break;
    case ConnectMode::Usb:
      if (connect_.serves_browser()) {
        kind = desktop::BrowserConnect{parse_port(form.browser_port, kDefaultBrowserPort), form.usb_serial};
      } else {
        kind = desktop::UsbConnect{form.usb_serial, port, port};
      }
      break;
    case ConnectMode::WifiServer:
      form.pc_address = services_.local_lan_ip().value_or("127.0.0.1");
      kind = desktop::WifiServerConnect{"", port, true};
      break;
    case ConnectMode::Public: {
      std::string room(trim(form.room_code));
      for (char& c : room) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
      kind = desktop::PublicConnect{std::string(trim(form.relay_server)), room, form.passphrase};
      break;
    }
    case ConnectMode::Browser:
      kind = desktop::BrowserConnect{parse_port(form.browser_port, kDefaultBrowserPort), ""};
      break;
  }
  // The page's reverse over USB is the session's own lease; only the app's
  // forward is recorded here.
  const bool usb_forward = std::holds_alternative<desktop::UsbConnect>(kind);
  if (usb_forward_) stop_session();  // the old forward goes before a new one is made
  services_.session->start_session({std::move(kind), shared_.stream, shared_.reconnect});
  if (usb_forward) usb_forward_ = std::make_pair(form.usb_serial, port);
  if (shared_.stream.stream_audio) {
    start_local_audio();
  } else {
    stop_local_audio();
  }
}

void DesktopApp::start_local_audio() {
  if (!services_.audio) return;
  std::lock_guard<std::mutex> hold(shared_.audio_lock);
  services_.audio->ensure_started();
}

void DesktopApp::stop_local_audio() {
  if (!services_.audio) return;
  std::lock_guard<std::mutex> hold(shared_.audio_lock);
  services_.audio->stop();  // also empties the queue and zeroes the level
}

}  // namespace quillonex::desktop::ui
