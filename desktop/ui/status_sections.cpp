// The status and output sections, one function each.
#include "desktop/ui/status_sections.h"

#include <algorithm>
#include <cstdio>
#include <optional>

#include "desktop/audio/audio_output.h"
#include "desktop/ui/camera_output_lines.h"
#include "desktop/ui/desktop_app.h"
#include "desktop/view/camera_controls.h"

namespace quillonex::desktop::ui {
namespace {

std::string one_decimal(float value, const char* unit) {
  char text[48];
  std::snprintf(text, sizeof text, "%.1f %s", static_cast<double>(value), unit);
  return text;
}

// "Unknown" while connected and the phone owes the answer to a Ping.
std::string latency_text(std::optional<float> round_trip_ms, bool connected) {
  if (!round_trip_ms && connected) return "Unknown";
  return one_decimal(round_trip_ms.value_or(0.0f), "ms");
}

ImU32 latency_color(LatencyTone tone) {
  switch (tone) {
    case LatencyTone::Good: return color::kGreen;
    case LatencyTone::Fair: return color::kAmber;
    case LatencyTone::Poor: return color::kAccent;
    case LatencyTone::Inactive: break;
  }
  return color::kSecondaryText;
}

std::string card_title(const desktop::SessionStatus& status) {
  if (const auto* connecting = std::get_if<desktop::StatusConnecting>(&status)) return connecting->message;
  if (const auto* failed = std::get_if<desktop::StatusFailed>(&status)) return failed->message;
  if (const auto* connected = std::get_if<desktop::StatusConnected>(&status)) {
    return connected->peer_name + " \u00B7 " + connected->path_label + (connected->encrypted ? " \u00B7 E2EE" : "");
  }
  return "Ready";
}

}  // namespace

// The output devices are listed once at start; Refresh Audio lists them again.
StatusSections::StatusSections(const PanelContext& context) : Panel(context) {
  if (services_.audio) {
    std::lock_guard<std::mutex> hold(shared_.audio_lock);
    services_.audio->list_devices();
  }
}

void StatusSections::draw_status_card(const SessionView& session) {
  const desktop::SessionState& state = session.state;
  const bool connected = session.status == StatusKind::Connected;
  const float width = ImGui::GetContentRegionAvail().x;
  const ImVec2 at = ImGui::GetCursorScreenPos();
  ImDrawList* draw = ImGui::GetWindowDrawList();
  draw->AddRectFilled(at, ImVec2(at.x + width, at.y + 172), color::kDeep, 6);
  kit_.note("##status-card", at, ImVec2(at.x + width, at.y + 172));
  // The decoder's mean time per picture, right in the title row while a
  // decoder works; the title is clipped before it.
  float title_end = at.x + width - 12;
  if (connected && state.statistics.decode_ms > 0) {
    const std::string decode_time = "Decode " + one_decimal(state.statistics.decode_ms, "ms");
    const ImVec2 size = kit_.measure(decode_time, TextSize::Detail11);
    title_end = at.x + width - 14 - size.x - 10;
    const ImVec2 text_at(at.x + width - 14 - size.x, at.y + 12 + 2);
    kit_.text_at(draw, text_at, decode_time, TextSize::Detail11, color::kMutedText);
    kit_.note("##decode-time", text_at, ImVec2(text_at.x + size.x, text_at.y + size.y));
  }
  const ImVec4 clip(at.x, at.y, title_end, at.y + 172);
  kit_.text_at(draw, ImVec2(at.x + 14, at.y + 12), card_title(state.status), TextSize::Body14_5, color::kWhite, &clip);

  draw->AddRectFilled(ImVec2(at.x + 12, at.y + 40), ImVec2(at.x + width - 12, at.y + 41), color::kCardRule);
  const float center = at.x + std::round(width / 2);
  draw->AddRectFilled(ImVec2(center, at.y + 46), ImVec2(center + 1, at.y + 46 + 112), color::kCardRule);
  draw->AddRectFilled(ImVec2(at.x + 12, at.y + 46 + 56), ImVec2(at.x + width - 12, at.y + 46 + 57), color::kCardRule);

  const DisplaySize shown = displayed_size(state.camera_state.width, state.camera_state.height,
                                           state.camera_state.rotation_deg);
  const float decoded = state.statistics.presented_fps, received = state.statistics.received_fps;
  const float frame_rate = decoded > 0.1f ? decoded : received > 0.1f ? received : shared_.preview_rate;
  const float phone_fps = state.telemetry.actual_fps > 0.1f ? state.telemetry.actual_fps : received;
  char fps_detail[64];
  std::snprintf(fps_detail, sizeof fps_detail, "Cap %u \u00B7 Cam %g", state.camera_state.fps,
                static_cast<double>(std::round(phone_fps * 10) / 10));
  std::uint32_t kbps = state.statistics.bitrate_kbps;
  if (kbps == 0 && connected) kbps = state.telemetry.bitrate_kbps;
  const bool test_camera = connected && std::get<desktop::StatusConnected>(state.status).path_label == "TEST CAMERA";

  struct Cell {
    const char* label;
    std::string value;
    std::string detail;
    ImU32 value_color;
  };
  const Cell cells[4] = {
      {"Resolution", resolution_text(shown), std::string(resolution_detail(shown)), color::kWhite},
      {"Frame Rate", one_decimal(frame_rate, "fps"), fps_detail, color::kWhite},
      {"Bitrate", bitrate_value_text(kbps), bitrate_detail_text(kbps), color::kWhite},
      {"Latency", latency_text(state.round_trip_ms, connected), test_camera ? "Local Synth" : "Transport RTT",
       latency_color(latency_tone(state.round_trip_ms, connected))},
  };
  for (int index = 0; index < 4; ++index) {
    const float x = index % 2 == 0 ? at.x + 14 : center + 14;
    const float y = at.y + 46 + (index / 2) * 56.0f;
    const Cell& cell = cells[index];
    kit_.text_at(draw, ImVec2(x, y + 13 - 8), cell.label, TextSize::Label11_5, color::kMutedText);
    kit_.text_at(draw, ImVec2(x, y + 30 - 9), cell.value, TextSize::Value14, cell.value_color);
    kit_.text_at(draw, ImVec2(x, y + 45 - 6), cell.detail, TextSize::Detail11, color::kMutedText);
  }
  ImGui::Dummy(ImVec2(width, 172));

  if (shared_.preview_enabled) {
    if (kit_.button("##preview", "Hide Preview", ImVec2(0, 34), kDarkButton, Icon::EyeOff)) actions_.set_preview_enabled(false);
  } else {
    if (kit_.button("##preview", "Show Preview", ImVec2(0, 34), kRedButton, Icon::Eye)) actions_.set_preview_enabled(true);
  }
  kit_.text("Hiding preview lowers GPU usage", TextSize::Small13, color::kMutedText);
}

// A text on the left and a toggle at the right end of the row.
namespace {
bool toggle_row(Kit& kit, const char* id, std::string_view label, bool& value) {
  const float width = ImGui::GetContentRegionAvail().x;
  const ImVec2 at = ImGui::GetCursorPos();
  const ImVec2 size = kit.measure(label, TextSize::Body14_5);
  ImGui::SetCursorPosY(at.y + (22 - size.y) / 2);
  kit.text(label, TextSize::Body14_5, color::kWhite);
  ImGui::SameLine();
  ImGui::SetCursorPos(ImVec2(at.x + width - 40, at.y));
  return kit.toggle(id, value);
}

// The colour of the system camera's line (the PipeWire camera on Linux).
ImU32 detail_colour(const CameraOutputLines& lines, const std::optional<desktop::SystemCameraStatus>& system_status) {
  using State = desktop::SystemCameraStatus::State;
  if (lines.detail_is_a_fault) return color::kAccent;
  if (!system_status) return color::kMutedText;
  const State state = system_status->state;
  return state == State::kStreaming ? color::kGreen : state == State::kReady ? color::kSecondaryText : color::kMutedText;
}
}  // namespace

void StatusSections::draw_virtual_camera(const SessionView& session) {
  bool output = services_.session->cells().virtual_camera_output.load();
  if (toggle_row(kit_, "##enable-output", "Enable Harbinova", output)) {
    services_.session->cells().virtual_camera_output.store(output);
  }
  const std::optional<desktop::SystemCameraStatus> system_status =
      services_.system_camera ? std::optional(services_.system_camera->status()) : std::nullopt;
  const CameraOutputLines lines = camera_output_lines(platform::camera_output_facts(), session.state.virtual_camera_active,
                                                      system_status ? &*system_status : nullptr);
  if (lines.active) {
    kit_.text("Virtual camera output active", TextSize::Value14, color::kGreen);
  } else {
    kit_.text("Standby", TextSize::Value14, color::kMutedText);
  }
  if (session.state.virtual_camera_note && !session.state.virtual_camera_note->empty()) {
    kit_.wrapped_text(*session.state.virtual_camera_note, TextSize::Note13_5, color::kAccent);
  }
  if (!lines.detail.empty()) kit_.wrapped_text(lines.detail, TextSize::Note13_5, detail_colour(lines, system_status));
  if (!lines.setup.empty()) kit_.text(lines.setup, TextSize::Small13, color::kSecondaryText);
}

void StatusSections::draw_audio_output(const SessionView& session) {
  // Inner card with the microphone switch: margins 12 x 8 around a 22 px row.
  {
    ImDrawList* draw = ImGui::GetWindowDrawList();
    const ImVec2 at = ImGui::GetCursorScreenPos();
    const float width = ImGui::GetContentRegionAvail().x;
    constexpr float kRow = 22, kMarginX = 12, kMarginY = 8;
    draw->AddRectFilled(at, ImVec2(at.x + width, at.y + kRow + 2 * kMarginY), color::kDeep, 5);
    const ImVec2 size = kit_.measure("Phone Microphone", TextSize::Body14_5);
    kit_.text_at(draw, ImVec2(at.x + kMarginX, at.y + kMarginY + (kRow - size.y) / 2), "Phone Microphone",
                 TextSize::Body14_5, color::kWhite);
    ImGui::SetCursorScreenPos(ImVec2(at.x + width - kMarginX - 40, at.y + kMarginY));
    bool audio = session.state.camera_state.audio_enabled;
    if (kit_.toggle("##microphone", audio)) {
      shared_.stream.stream_audio = audio;
      actions_.send_command(SetAudioEnabled{audio});
    }
    ImGui::SetCursorScreenPos(ImVec2(at.x, at.y + kRow + 2 * kMarginY));
    ImGui::Dummy(ImVec2(width, 0));
  }

  kit_.text("Output device", TextSize::Value14, color::kSecondaryText);
  std::vector<std::string> devices;
  std::string in_use = "Default Output";
  if (services_.audio) {
    std::lock_guard<std::mutex> hold(shared_.audio_lock);
    devices = services_.audio->devices();
    in_use = services_.audio->device_name();
  }
  int selected = -1;
  for (std::size_t index = 0; index < devices.size(); ++index) {
    if (devices[index] == in_use) selected = static_cast<int>(index);
  }
  const int chosen = kit_.drop_down("##output-device", in_use, devices, selected, ImGui::GetContentRegionAvail().x);
  if (chosen >= 0 && services_.audio) {
    std::lock_guard<std::mutex> hold(shared_.audio_lock);
    if (auto started = services_.audio->start(devices[static_cast<std::size_t>(chosen)]); !started) {
      shared_.notice.show(started.error(), Clock::now());
    }
  }
  if (kit_.button("##refresh-audio", "Refresh Audio", ImVec2(0, 34), kDarkButton, Icon::Refresh) && services_.audio) {
    std::lock_guard<std::mutex> hold(shared_.audio_lock);
    services_.audio->list_devices();
  }

  char gain_text[32];
  std::snprintf(gain_text, sizeof gain_text, "Gain: %d%%", static_cast<int>(std::lround(output_gain_ * 100)));
  kit_.text(gain_text, TextSize::Value14, color::kSecondaryText);
  // The slider covers every gain the output accepts.
  if (kit_.slider("##gain", output_gain_, linear_range(0, desktop::view::kMaxAudioGain), gain_drag_, 0) &&
      services_.audio) {
    services_.audio->set_gain(desktop::view::gain_cell_value(output_gain_));
  }
  if (toggle_row(kit_, "##mute", "Mute Local Output", output_muted_) && services_.audio) {
    services_.audio->set_muted(output_muted_);
  }
}

}  // namespace quillonex::desktop::ui
