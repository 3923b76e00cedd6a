// DesktopApp: construction, the frame update in its order, and the actions
// shared by several panels (commands, preview switch, start and stop).
#include "desktop/ui/desktop_app.h"

#include <imgui_internal.h>

#include "desktop/audio/audio_output.h"
#include "desktop/ui/command_mirror.h"
#include "desktop/view/idle_picture.h"
#include "platform/log.h"

namespace quillonex::ui {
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

DesktopApp::DesktopApp(AppServices services, Kit kit)
    : services_(std::move(services)), kit_(std::move(kit)), snapshotter_(services_.snapshot_section) {
  form_.pc_address = services_.local_lan_ip().value_or("127.0.0.1");
  if (services_.generate_room_code) form_.room_code = services_.generate_room_code();
  begin_usb_listing(true);
  if (services_.logo && !services_.logo->rgba.empty()) {
    logo_texture_ = services_.host->create_texture(services_.logo->rgba.data(), services_.logo->width,
                                                   services_.logo->height);
  }
  if (services_.audio) {
    std::lock_guard<std::mutex> hold(audio_lock_);
    services_.audio->list_devices();
  }
  // Computed once: the idle screen then costs one textured rectangle a frame.
  const desktop::view::RgbaImage idle = desktop::view::make_idle_picture();
  idle_texture_ = services_.host->create_texture(idle.pixels.data(), static_cast<int>(idle.width),
                                                 static_cast<int>(idle.height));
}

DesktopApp::~DesktopApp() {
  release_live_texture();
  if (logo_texture_ != ImTextureID{}) services_.host->free_texture(logo_texture_);
  if (idle_texture_ != ImTextureID{}) services_.host->free_texture(idle_texture_);
}

// ---- the frame update ------------------------------------------------------------------

void DesktopApp::frame() {
  const bool animating = kit_.take_animating();
  poll_usb_listing();
  trim_once();
  handle_resize_edges();
  handle_minimize();
  upload_live_texture();
  const Snapshot snapshot = take_snapshot();
  test_camera_bookkeeping(snapshot);
  fade_overlay(snapshot);
  schedule_repaint(snapshot, animating);
  new_connection_tip(snapshot);
  expire_notice();

  draw_top_bar(snapshot);
  draw_settings_panel(snapshot);
  draw_central_panel(snapshot);
  draw_window_border();
  draw_connect_dialog(snapshot);
  draw_performance_tip();
  report_frame_rates();
}

// Every 10 s at debug level: how often the window drew and uploaded, for
// measuring the repaint policy on a real display.
void DesktopApp::report_frame_rates() {
  ++frames_since_report_;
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
  if (minimize_.update(minimized_)) {
    release_live_texture();
    services_.session->state().take_preview();
    snapshotter_.release_memory();
    services_.trim_working_set();
  }
}

void DesktopApp::release_live_texture() {
  if (live_texture_ != ImTextureID{}) services_.host->free_texture(live_texture_);
  live_texture_ = ImTextureID{};
  live_width_ = live_height_ = 0;
  last_preview_.reset();
  last_shown_sequence_ = 0;
  preview_frame_count_ = 0;
}

void DesktopApp::upload_live_texture() {
  if (minimized_) return;
  if (!preview_enabled_) {
    if (live_texture_ != ImTextureID{}) release_live_texture();
    return;
  }
  bool connected = false;
  std::uint64_t sequence = 0;
  std::optional<desktop::PreviewPicture> picture;
  services_.session->state().with_lock_and_preview(
      [&](desktop::SessionState& state, std::optional<desktop::PreviewPicture>& slot) {
        connected = std::holds_alternative<desktop::StatusConnected>(state.status);
        if (!connected) {
          slot.reset();
          return;
        }
        sequence = state.frame_sequence;
        if (sequence != last_shown_sequence_) picture = std::exchange(slot, std::nullopt);
      });
  if (!connected) {
    if (live_texture_ != ImTextureID{} || last_shown_sequence_ != 0) release_live_texture();
    empty_slot_sequence_.reset();
    return;
  }
  if (sequence == last_shown_sequence_) return;
  if (!picture || picture->pixels.empty()) {
    // The sequence moved on without a picture (none was built for it): look
    // again once on the next frame, not on every frame after.
    if (empty_slot_sequence_ != sequence) {
      empty_slot_sequence_ = sequence;
      services_.host->request_repaint();
    }
    return;
  }
  const int width = static_cast<int>(picture->width), height = static_cast<int>(picture->height);
  if (live_texture_ == ImTextureID{}) {
    live_texture_ = services_.host->create_texture(picture->pixels.data(), width, height);
  } else {
    services_.host->replace_texture(live_texture_, picture->pixels.data(), width, height);
  }
  live_width_ = width;
  live_height_ = height;
  last_preview_ = std::move(picture);  // kept for a snapshot without the shared section
  last_shown_sequence_ = sequence;
  ++preview_frame_count_;
  ++uploads_since_report_;
  const auto now = Clock::now();
  const std::chrono::duration<float> elapsed = now - preview_rate_window_start_;
  if (elapsed.count() >= 0.5f) {
    preview_rate_ = static_cast<float>(preview_frame_count_) / elapsed.count();
    preview_frame_count_ = 0;
    preview_rate_window_start_ = now;
  }
}

DesktopApp::Snapshot DesktopApp::take_snapshot() {
  SessionPort& session = *services_.session;
  // Read before the record: a task that ends in between is seen next frame.
  const bool task_finished = session.task_finished();
  Snapshot snapshot{session.state().snapshot()};
  snapshot.status = kind_of(snapshot.state.status);
  if (is_active(snapshot.status) && task_finished) {
    // The task has ended, yet the record still says Connecting or Connected
    // (an ending that wrote nothing): show it as failed rather than stale.
    session.state().with_lock([](desktop::SessionState& state) {
      if (is_active(kind_of(state.status))) state.set_failed(desktop::kSessionEndedUnexpectedly);
    });
    snapshot = Snapshot{session.state().snapshot()};
    snapshot.status = kind_of(snapshot.state.status);
  }
  return snapshot;
}

void DesktopApp::test_camera_bookkeeping(const Snapshot& snapshot) {
  if (snapshot.state.test_camera_active) {
    test_camera_seen_ = true;
  } else if (snapshot.status == StatusKind::Idle && test_camera_seen_) {
    test_camera_seen_ = false;
    stop_local_audio();
  }
}

void DesktopApp::fade_overlay(const Snapshot& snapshot) {
  const float target = overlay_target({snapshot.status, snapshot.state.test_camera_active,
                                       snapshot.state.test_camera_stopping, snapshot.state.stop_progress});
  overlay_opacity_ = step_overlay(overlay_opacity_, target, ImGui::GetIO().DeltaTime);
}

void DesktopApp::schedule_repaint(const Snapshot& snapshot, bool animating) {
  auto interval = repaint_interval({snapshot.status, preview_enabled_, minimized_, focus_marker_.showing(),
                                    snapshot.state.test_camera_stopping, overlay_opacity_});
  // A widget still fading needs its next frames soon, whatever the state.
  if (animating && !minimized_) interval = std::min(interval, std::chrono::milliseconds(16));
  last_repaint_interval_ = interval;
  services_.host->repaint_after(interval);
}

void DesktopApp::new_connection_tip(const Snapshot& snapshot) {
  switch (tip_.update(snapshot.status, snapshot.state.test_camera_stopping, snapshot.state.session_identity)) {
    case TipTracker::Action::Open:
      connect_dialog_open_ = false;
      performance_tip_open_ = true;
      break;
    case TipTracker::Action::Close: performance_tip_open_ = false; break;
    case TipTracker::Action::None: break;
  }
}

void DesktopApp::expire_notice() {
  // Both marks clear themselves by age when asked; asking every frame ends a
  // marker even while no picture shows it (it keeps the 16 ms repaints on).
  notice_.current(Clock::now());
  focus_marker_.current(Clock::now());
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
  preview_enabled_ = enabled;
  services_.session->cells().preview_enabled.store(enabled);
  if (enabled) return;
  release_live_texture();
  services_.session->state().take_preview();
  snapshotter_.release_memory();
  services_.trim_working_set();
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
      {desktop::TestCameraConnect{}, desktop::StreamOptions{frame_rate_, stream_video_, stream_audio_}});
}

void DesktopApp::start_connection() {
  const std::uint16_t port = parse_port(form_.port);
  desktop::ConnectKind kind;
  switch (form_.mode) {
    case ConnectMode::Wifi: kind = desktop::WifiConnect{wifi_address(form_.device_address, port), "", true}; break;
    case ConnectMode::Usb:
      kind = desktop::UsbConnect{form_.usb_serial, port, port};
      break;
    case ConnectMode::WifiServer:
      form_.pc_address = services_.local_lan_ip().value_or("127.0.0.1");
      kind = desktop::WifiServerConnect{"", port, true};
      break;
    case ConnectMode::Public: {
      std::string room(trim(form_.room_code));
      for (char& c : room) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
      kind = desktop::PublicConnect{std::string(trim(form_.relay_server)), room, form_.passphrase};
      break;
    }
  }
  const bool usb = form_.mode == ConnectMode::Usb;
  if (usb_forward_) stop_session();  // the old forward goes before a new one is made
  services_.session->start_session({std::move(kind), desktop::StreamOptions{frame_rate_, stream_video_, stream_audio_}});
  if (usb) usb_forward_ = std::make_pair(form_.usb_serial, port);
  if (stream_audio_) {
    start_local_audio();
  } else {
    stop_local_audio();
  }
}

void DesktopApp::start_local_audio() {
  if (!services_.audio) return;
  std::lock_guard<std::mutex> hold(audio_lock_);
  services_.audio->ensure_started();
}

void DesktopApp::stop_local_audio() {
  if (!services_.audio) return;
  std::lock_guard<std::mutex> hold(audio_lock_);
  services_.audio->stop();  // also empties the queue and zeroes the level
}

}  // namespace quillonex::ui
