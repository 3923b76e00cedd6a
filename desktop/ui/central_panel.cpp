// The central panel: the live texture's upload, the picture area, the
// notice pill and the strip that holds the toolbar.
//
// The pictures arrive already turned and mirrored as the phone's transform
// asks (the session orients them), so nothing here turns a picture; only
// tap to focus takes a click back through that transform.
#include "desktop/ui/central_panel.h"

#include <algorithm>

#include "desktop/ui/desktop_app.h"
#include "desktop/view/idle_picture.h"
#include "desktop/view/preview_layout.h"
#include "desktop/view/tap_to_focus.h"
#include "platform/log.h"

namespace quillonex::desktop::ui {
namespace view = desktop::view;
namespace {

constexpr ImGuiWindowFlags kPanelFlags = ImGuiWindowFlags_NoDecoration | ImGuiWindowFlags_NoMove |
                                         ImGuiWindowFlags_NoSavedSettings | ImGuiWindowFlags_NoBringToFrontOnFocus |
                                         ImGuiWindowFlags_NoFocusOnAppearing | ImGuiWindowFlags_NoScrollWithMouse;

ImVec2 vec(view::Point point) { return ImVec2(point.x, point.y); }
ImVec2 top_left(const view::Rect& rect) { return ImVec2(rect.left, rect.top); }
ImVec2 bottom_right(const view::Rect& rect) { return ImVec2(rect.right, rect.bottom); }

ImU32 faded(ImU32 color, float opacity) {
  ImVec4 value = ImGui::ColorConvertU32ToFloat4(color);
  value.w *= std::clamp(opacity, 0.0f, 1.0f);
  return ImGui::ColorConvertFloat4ToU32(value);
}

void draw_picture(ImDrawList* draw, ImTextureID texture, const view::Placement& placement) {
  draw->AddImage(texture, top_left(placement.drawn), bottom_right(placement.drawn),
                 ImVec2(placement.range.u0, placement.range.v0), ImVec2(placement.range.u1, placement.range.v1));
}

// The "No Signal" card centred on `centre` at `opacity`; an empty message
// leaves the message line out.
void no_signal_card(Kit& kit, ImDrawList* draw, view::Point centre, std::string_view message, float opacity) {
  if (opacity <= view::kInvisibleOpacity) return;
  const view::NoSignalLayout layout = view::no_signal_layout(centre, !message.empty());
  draw_icon(draw, Icon::CameraOff, ImVec2(centre.x, layout.icon_y), 52, faded(color::kMutedText, opacity));
  const auto centred = [&](std::string_view text, float y, TextSize size, ImU32 ink) {
    const ImVec2 text_size = kit.measure(text, size);
    kit.text_at(draw, ImVec2(centre.x - text_size.x / 2, y - text_size.y / 2), text, size, faded(ink, opacity));
  };
  centred("No Signal", layout.title_y, TextSize::Title22, color::kWhite);
  if (!message.empty()) centred(message, layout.message_y, TextSize::Message15, color::kSecondaryText);
}

// The status message the card shows while connecting or after a failure.
std::string_view card_message(const desktop::SessionStatus& status) {
  if (const auto* connecting = std::get_if<desktop::StatusConnecting>(&status)) return connecting->message;
  if (const auto* failed = std::get_if<desktop::StatusFailed>(&status)) return failed->message;
  return {};
}

}  // namespace

CentralPanel::CentralPanel(const PanelContext& context)
    : Panel(context), toolbar_(context), snapshotter_(services_.snapshot_section) {
  const desktop::view::RgbaImage idle = desktop::view::make_idle_picture();
  idle_texture_ = services_.host->create_texture(idle.pixels.data(), static_cast<int>(idle.width),
                                                 static_cast<int>(idle.height));
}

CentralPanel::~CentralPanel() {
  release_live_texture();
  if (idle_texture_ != ImTextureID{}) services_.host->free_texture(idle_texture_);
}

// ---- the live texture ------------------------------------------------------------------

void CentralPanel::release_live_texture() {
  if (live_texture_ != ImTextureID{}) services_.host->free_texture(live_texture_);
  live_texture_ = ImTextureID{};
  live_width_ = live_height_ = 0;
  last_preview_.reset();
  last_shown_sequence_ = 0;
  preview_frame_count_ = 0;
}

void CentralPanel::upload(bool minimized) {
  if (minimized) return;
  if (!shared_.preview_enabled) {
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
  count_upload();
}

void CentralPanel::count_upload() {
  ++preview_frame_count_;
  ++uploads_since_report_;
}

// The preview's rate over windows of at least half a second, closed by the
// frame loop rather than by an upload: when pictures stop coming (a phone
// gone, a session ended) the rate falls to 0 instead of keeping the last
// stream's figure.
void CentralPanel::measure_preview_rate() {
  const auto now = Clock::now();
  const std::chrono::duration<float> elapsed = now - preview_rate_window_start_;
  if (elapsed.count() >= 0.5f) {
    shared_.preview_rate = static_cast<float>(preview_frame_count_) / elapsed.count();
    preview_frame_count_ = 0;
    preview_rate_window_start_ = now;
  }
}

void CentralPanel::release_memory() {
  release_live_texture();
  snapshotter_.release_memory();
}

// ---- drawing ---------------------------------------------------------------------------

void CentralPanel::draw(const SessionView& session) {
  measure_preview_rate();
  const ImGuiViewport* viewport = ImGui::GetMainViewport();
  const float panel = settings_panel_width(viewport->Size.x);
  const ImVec2 at(viewport->Pos.x, viewport->Pos.y + kTopBarHeight);
  const ImVec2 size(std::max(viewport->Size.x - panel, 1.0f), std::max(viewport->Size.y - kTopBarHeight, 1.0f));
  ImGui::SetNextWindowPos(at);
  ImGui::SetNextWindowSize(size);
  ImGui::PushStyleVar(ImGuiStyleVar_WindowPadding, ImVec2(0, 0));
  ImGui::PushStyleVar(ImGuiStyleVar_WindowBorderSize, 0);
  ImGui::PushStyleVar(ImGuiStyleVar_WindowRounding, 0);
  ImGui::PushStyleColor(ImGuiCol_WindowBg, color::kDeep);
  ImGui::Begin("##central", nullptr, kPanelFlags | ImGuiWindowFlags_NoScrollbar);
  const view::CentralLayout layout = view::central_layout({at.x, at.y, at.x + size.x, at.y + size.y});
  draw_picture_area(session, layout.picture_area);
  ImDrawList* draw = ImGui::GetWindowDrawList();
  draw->AddRectFilled(top_left(layout.strip), bottom_right(layout.strip), color::kPanel);
  draw->AddRectFilled(ImVec2(layout.strip.left, layout.strip_line_y),
                      ImVec2(layout.strip.right, layout.strip_line_y + 1), color::kSeparator);
  toolbar_.draw(session, layout.toolbar);
  draw_notice(layout.picture_area);
  ImGui::End();
  ImGui::PopStyleColor();
  ImGui::PopStyleVar(3);
}

void CentralPanel::draw_picture_area(const SessionView& session, const view::Rect& area) {
  ImDrawList* draw = ImGui::GetWindowDrawList();
  if (live_texture_ != ImTextureID{}) {
    draw_live_picture(session, area);
    return;
  }
  if (!shared_.preview_enabled) {
    constexpr float kWidth = 172, kHeight = 40;
    const view::Point centre = area.centre();
    ImGui::SetCursorScreenPos(ImVec2(centre.x - kWidth / 2, centre.y - kHeight / 2));
    if (kit_.button("##show-preview", "Show Preview", ImVec2(kWidth, kHeight), kRedButton, Icon::Eye)) {
      actions_.set_preview_enabled(true);
    }
    return;
  }
  if (idle_texture_ != ImTextureID{}) draw_picture(draw, idle_texture_, view::idle_placement(area));
  no_signal_card(kit_, draw, area.centre(), card_message(session.state.status), 1.0f);
}

// The live picture, the test camera's fading card, the grid, tap to focus
// and the focus marker.
void CentralPanel::draw_live_picture(const SessionView& session, const view::Rect& area) {
  const ActiveCameraState& mirror = session.state.camera_state;
  const bool test_camera = session.state.test_camera_active;
  const view::Placement placement =
      view::picture_placement(area, static_cast<std::uint32_t>(live_width_), static_cast<std::uint32_t>(live_height_),
                              test_camera, mirror.rotation_deg);
  const view::Rect& drawn = placement.drawn;
  ImDrawList* draw = ImGui::GetWindowDrawList();
  draw_picture(draw, live_texture_, placement);
  if (test_camera) no_signal_card(kit_, draw, area.centre(), {}, shared_.overlay_opacity);

  if (shared_.grid_overlay) {
    const ImU32 line = IM_COL32(255, 255, 255, 72);
    for (float third : {1.0f / 3, 2.0f / 3}) {
      const float x = drawn.left + drawn.width() * third, y = drawn.top + drawn.height() * third;
      draw->AddRectFilled(ImVec2(x, drawn.top), ImVec2(x + 1, drawn.bottom), line);
      draw->AddRectFilled(ImVec2(drawn.left, y), ImVec2(drawn.right, y + 1), line);
    }
  }

  // The drawn picture senses clicks: the point goes to the phone in its own,
  // unturned picture.
  if (drawn.width() >= 1 && drawn.height() >= 1) {
    ImGui::SetCursorScreenPos(top_left(drawn));
    const bool clicked = ImGui::InvisibleButton("##picture", ImVec2(drawn.width(), drawn.height()));
    kit_.note_last_item("##picture");
    if (clicked && ImGui::IsMousePosValid()) {
      const ImVec2 pointer = ImGui::GetIO().MousePos;
      const view::TapResult tap = view::tap_to_focus_at(
          placement, {pointer.x, pointer.y}, {mirror.rotation_deg, mirror.mirror_horizontal, mirror.mirror_vertical});
      shared_.focus_marker.set(tap.marker, Clock::now());
      actions_.send_command(tap.command);
    }
  }

  if (const auto marker = shared_.focus_marker.current(Clock::now())) {
    const ImVec2 centre(drawn.left + marker->position.x * drawn.width(), drawn.top + marker->position.y * drawn.height());
    const float half = marker->half_side;
    draw->AddRect(ImVec2(centre.x - half, centre.y - half), ImVec2(centre.x + half, centre.y + half),
                  faded(color::kAccentHover, marker->opacity), 4, 0, 1.8f);
  }
}

void CentralPanel::draw_notice(const view::Rect& area) {
  const std::string* text = shared_.notice.current(Clock::now());
  if (text == nullptr) return;
  const view::NoticePill pill = view::notice_pill(area, kit_.measure(*text, TextSize::Note13_5).x);
  ImDrawList* draw = ImGui::GetWindowDrawList();
  draw->AddRectFilled(top_left(pill.pill), bottom_right(pill.pill), color::kPanel, 5);
  draw->AddRectFilled(top_left(pill.accent_bar), bottom_right(pill.accent_bar), color::kAccentHover, 1);
  const ImVec2 text_size = kit_.measure(*text, TextSize::Note13_5);
  const ImVec2 centre = vec(pill.text_centre);
  kit_.text_at(draw, ImVec2(centre.x - text_size.x / 2, centre.y - text_size.y / 2), *text, TextSize::Note13_5,
               color::kWhite);
}

void CentralPanel::save_snapshot() {
  desktop::RgbaView fallback;
  if (last_preview_) fallback = {last_preview_->pixels, last_preview_->width, last_preview_->height};
  const desktop::SnapshotOutcome outcome = snapshotter_.save(fallback, services_.snapshot_target());
  if (outcome.saved) {
    log::get("quillonex_desktop")->info("snapshot saved to {}", outcome.saved->string());
  } else {
    log::get("quillonex_desktop")->warn("snapshot: {}", outcome.notice);
  }
  shared_.notice.show(outcome.notice, Clock::now());
}

}  // namespace quillonex::desktop::ui
