// The top bar and the window border.
#include "desktop/ui/top_bar.h"

#include <algorithm>

#include <imgui_internal.h>

#include "desktop/ui/desktop_app.h"

namespace quillonex::desktop::ui {
namespace {

constexpr ImGuiWindowFlags kPanelFlags = ImGuiWindowFlags_NoDecoration | ImGuiWindowFlags_NoMove |
                                         ImGuiWindowFlags_NoSavedSettings | ImGuiWindowFlags_NoBringToFrontOnFocus |
                                         ImGuiWindowFlags_NoScrollWithMouse | ImGuiWindowFlags_NoFocusOnAppearing;

}  // namespace

TopBar::TopBar(const PanelContext& context) : Panel(context) {
  if (services_.logo && !services_.logo->rgba.empty()) {
    logo_texture_ = services_.host->create_texture(services_.logo->rgba.data(), services_.logo->width,
                                                   services_.logo->height);
  }
}

TopBar::~TopBar() {
  if (logo_texture_ != ImTextureID{}) services_.host->free_texture(logo_texture_);
}

// A drag that starts here moves the window; a double-click toggles maximized.
// The press reaches the program (the window system's hit test leaves this
// area alone), so the double-click is seen too.
void TopBar::draw_title_area(float width) {
  if (width <= 4) return;
  const ImVec2 at = ImGui::GetCursorScreenPos();
  ImGui::InvisibleButton("##drag-area", ImVec2(width, kTopBarHeight));
  ImGui::SetItemAllowOverlap();
  if (ImGui::IsItemHovered() && ImGui::IsMouseDoubleClicked(ImGuiMouseButton_Left)) {
    services_.host->toggle_maximize();
    title_drag_started_ = true;  // no move for the rest of this press
  } else if (ImGui::IsItemActive() && !title_drag_started_ && ImGui::IsMouseDragging(ImGuiMouseButton_Left, 2.0f)) {
    title_drag_started_ = true;
    services_.host->begin_move();
  }
  (void)at;
}

void TopBar::draw(const SessionView& session, bool& connect_open) {
  if (!ImGui::IsMouseDown(ImGuiMouseButton_Left)) title_drag_started_ = false;
  const ImGuiViewport* viewport = ImGui::GetMainViewport();
  const float width = viewport->Size.x;
  ImGui::SetNextWindowPos(viewport->Pos);
  ImGui::SetNextWindowSize(ImVec2(width, kTopBarHeight));
  ImGui::PushStyleVar(ImGuiStyleVar_WindowPadding, ImVec2(0, 0));
  ImGui::PushStyleVar(ImGuiStyleVar_WindowBorderSize, 0);
  ImGui::PushStyleVar(ImGuiStyleVar_WindowRounding, 0);
  ImGui::PushStyleVar(ImGuiStyleVar_ItemSpacing, ImVec2(10, 0));
  ImGui::PushStyleColor(ImGuiCol_WindowBg, color::kTopBar);
  ImGui::Begin("##top-bar", nullptr, kPanelFlags);
  const ImVec2 origin = ImGui::GetWindowPos();
  // 1 px rules as filled rectangles: pixel-exact, no anti-aliased blur.
  ImGui::GetWindowDrawList()->AddRectFilled(ImVec2(origin.x, origin.y + kTopBarHeight - 1),
                                            ImVec2(origin.x + width, origin.y + kTopBarHeight), color::kSeparator);

  const float title_width = draw_title(origin);
  const float cursor = draw_session_buttons(session, title_width + 6 + 10, connect_open);

  // The free width up to the caption buttons moves the window too.
  const float captions_x = width - 3 * kCaptionButtonWidth;
  draw_reconnecting(session, ImVec2(origin.x + cursor + 6, origin.y), captions_x - cursor - 12);
  const float free_width = captions_x - cursor;
  if (free_width > 4) {
    ImGui::SetCursorPos(ImVec2(cursor, 0));
    ImGui::PushID("free");
    draw_title_area(free_width);
    ImGui::PopID();
  }
  draw_caption_buttons(captions_x);

  ImGui::End();
  ImGui::PopStyleColor();
  ImGui::PopStyleVar(4);
}

// Logo and name over a drag surface, then the spacer's thin line; returns
// the title area's width.
float TopBar::draw_title(ImVec2 origin) {
  ImDrawList* draw = ImGui::GetWindowDrawList();
  const float lead = 16;
  const float name_width = kit_.measure("Harbinova", TextSize::HeadingStrong16).x;
  const float logo_width = logo_texture_ != ImTextureID{} ? 28 + 9 : 0;
  const float title_width = lead + logo_width + name_width + 10;
  ImGui::SetCursorPos(ImVec2(0, 0));
  draw_title_area(title_width);
  float x = origin.x + lead;
  if (logo_texture_ != ImTextureID{}) {
    const float y = origin.y + (kTopBarHeight - 28) / 2;
    draw->AddImage(logo_texture_, ImVec2(x, y), ImVec2(x + 28, y + 28));
    x += 28 + 9;
  }
  const ImVec2 name_size = kit_.measure("Harbinova", TextSize::HeadingStrong16);
  kit_.text_at(draw, ImVec2(x, origin.y + (kTopBarHeight - name_size.y) / 2), "Harbinova", TextSize::HeadingStrong16,
               color::kWhite);
  draw->AddRectFilled(ImVec2(origin.x + title_width + 3, origin.y + (kTopBarHeight - 22) / 2),
                      ImVec2(origin.x + title_width + 4, origin.y + (kTopBarHeight + 22) / 2), color::kSeparator);
  return title_width;
}

// While the session tries to reach its phone again, what it is doing, in
// amber beside Stop: the window may be on another screen than the card.
void TopBar::draw_reconnecting(const SessionView& session, ImVec2 at, float room) {
  const auto* connecting = std::get_if<desktop::StatusConnecting>(&session.state.status);
  if (connecting == nullptr || connecting->reconnect_attempt == 0 || room < 40) return;
  ImDrawList* draw = ImGui::GetWindowDrawList();
  const ImVec2 size = kit_.measure(connecting->message, TextSize::Body14_5);
  draw->PushClipRect(at, ImVec2(at.x + room, at.y + kTopBarHeight), true);
  kit_.text_at(draw, ImVec2(at.x, at.y + (kTopBarHeight - size.y) / 2), connecting->message, TextSize::Body14_5,
               color::kAmber);
  draw->PopClipRect();
}

// Connect, then Test Camera or Stop, from `cursor`; returns where they end.
float TopBar::draw_session_buttons(const SessionView& session, float cursor, bool& connect_open) {
  ImGui::SetCursorPos(ImVec2(cursor, (kTopBarHeight - 34) / 2));
  if (kit_.button("##connect", "Connect", ImVec2(116, 34), connect_open ? kRedButton : kOutlineButton,
                  Icon::Link)) {
    connect_open = !connect_open;
  }
  cursor += 116 + 10;
  ImGui::SetCursorPos(ImVec2(cursor, (kTopBarHeight - 34) / 2));
  const bool stopping = session.state.test_camera_stopping;
  if (!is_active(session.status) || stopping) {
    if (kit_.button("##test-camera", "Test Camera", ImVec2(140, 34), kOutlineButton, Icon::Camera)) {
      actions_.start_test_camera();
    }
    return cursor + 140 + 10;
  }
  if (kit_.button("##stop", "Stop", ImVec2(96, 34), kRedButton, Icon::Stop)) {
    if (session.state.test_camera_active && services_.session->begin_test_camera_stop()) {
      services_.host->request_repaint();
    } else {
      actions_.stop_session();
    }
  }
  return cursor + 96 + 10;
}

void TopBar::draw_caption_buttons(float captions_x) {
  ImGui::PushStyleVar(ImGuiStyleVar_ItemSpacing, ImVec2(0, 0));
  ImGui::SetCursorPos(ImVec2(captions_x, 0));
  const ImVec2 caption_size(kCaptionButtonWidth, kTopBarHeight);
  if (kit_.caption_button("##minimize", CaptionGlyph::Minimize, caption_size)) services_.host->minimize();
  ImGui::SameLine(0, 0);
  const bool maximized = services_.host->maximized();
  if (kit_.caption_button("##maximize", maximized ? CaptionGlyph::Restore : CaptionGlyph::Maximize, caption_size)) {
    services_.host->toggle_maximize();
  }
  ImGui::SameLine(0, 0);
  if (kit_.caption_button("##close", CaptionGlyph::Close, caption_size)) services_.host->close();
  ImGui::PopStyleVar();
}

void TopBar::draw_window_border() {
  if (services_.host->maximized()) return;
  const ImGuiViewport* viewport = ImGui::GetMainViewport();
  ImGui::GetForegroundDrawList()->AddRect(
      viewport->Pos, ImVec2(viewport->Pos.x + viewport->Size.x, viewport->Pos.y + viewport->Size.y), color::kSeparator);
}

}  // namespace quillonex::desktop::ui
