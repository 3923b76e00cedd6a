// The settings panel on the right (tab bar and collapsible sections) and the
// two dialogs.
#include <algorithm>
#include <array>
#include <string>

#include <imgui_internal.h>

#include "base/version.h"
#include "desktop/ui/desktop_app.h"

namespace quillonex::ui {
namespace {

constexpr ImGuiWindowFlags kPanelFlags = ImGuiWindowFlags_NoDecoration | ImGuiWindowFlags_NoMove |
                                         ImGuiWindowFlags_NoSavedSettings | ImGuiWindowFlags_NoBringToFrontOnFocus |
                                         ImGuiWindowFlags_NoFocusOnAppearing;

struct SectionInfo {
  Section section;
  const char* title;
  Icon icon;
  int tab;
};

constexpr std::array<SectionInfo, 9> kSections{{
    {Section::Status, "Status", Icon::Status, 0},
    {Section::Lenses, "Lenses", Icon::Lens, 0},
    {Section::StreamBitrate, "Stream & Bitrate", Icon::Stream, 0},
    {Section::Stabilization, "Stabilization & Viewfinder", Icon::Stabilize, 0},
    {Section::FocusDistance, "Focus Distance", Icon::Focus, 1},
    {Section::Exposure, "Exposure", Icon::Exposure, 1},
    {Section::WhiteBalance, "White Balance", Icon::WhiteBalance, 1},
    {Section::VirtualCamera, "Virtual Camera", Icon::VirtualCamera, 2},
    {Section::AudioOutput, "Audio Output", Icon::Audio, 2},
}};

constexpr std::array<const char*, 3> kTabs{"Camera", "Optics", "Output"};

// The dialogs' frame: panel fill, 1 px outline, radius 10, margins 14 x 10.
void push_dialog_frame() {
  ImGui::PushStyleColor(ImGuiCol_WindowBg, color::kPanel);
  ImGui::PushStyleColor(ImGuiCol_Border, color::kSeparator);
  ImGui::PushStyleVar(ImGuiStyleVar_WindowRounding, 10);
  ImGui::PushStyleVar(ImGuiStyleVar_WindowBorderSize, 1);
  ImGui::PushStyleVar(ImGuiStyleVar_WindowPadding, ImVec2(14, 10));
}
void pop_dialog_frame() {
  ImGui::PopStyleVar(3);
  ImGui::PopStyleColor(2);
}

}  // namespace

void DesktopApp::draw_settings_panel(const Snapshot& snapshot) {
  const ImGuiViewport* viewport = ImGui::GetMainViewport();
  const float width = settings_panel_width(viewport->Size.x);
  const ImVec2 at(viewport->Pos.x + viewport->Size.x - width, viewport->Pos.y + kTopBarHeight);
  ImGui::SetNextWindowPos(at);
  ImGui::SetNextWindowSize(ImVec2(width, std::max(viewport->Size.y - kTopBarHeight, 1.0f)));
  ImGui::PushStyleVar(ImGuiStyleVar_WindowPadding, ImVec2(14, 14));
  ImGui::PushStyleVar(ImGuiStyleVar_WindowBorderSize, 0);
  ImGui::PushStyleVar(ImGuiStyleVar_WindowRounding, 0);
  ImGui::PushStyleColor(ImGuiCol_WindowBg, color::kPanel);
  ImGui::Begin("##settings", nullptr, kPanelFlags | ImGuiWindowFlags_NoScrollbar);
  // The edge lies in the window's margin, outside its clip rectangle.
  ImGui::GetWindowDrawList()->PushClipRectFullScreen();
  ImGui::GetWindowDrawList()->AddRectFilled(at, ImVec2(at.x + 1, viewport->Pos.y + viewport->Size.y), color::kSeparator);
  ImGui::GetWindowDrawList()->PopClipRect();

  int tab = selected_tab_;
  kit_.tab_bar("##tabs", kTabs, tab, ImGui::GetContentRegionAvail().x);
  selected_tab_ = tab;

  const float scroll_width = std::max(ImGui::GetContentRegionAvail().x, 260.0f);
  ImGui::BeginChild("##sections", ImVec2(scroll_width, 0), false, ImGuiWindowFlags_None);
  bool first = true;
  for (const SectionInfo& info : kSections) {
    if (info.tab != selected_tab_) continue;
    if (!first) {
      const ImVec2 line = ImGui::GetCursorScreenPos();
      ImGui::GetWindowDrawList()->AddRectFilled(ImVec2(line.x, line.y - 5),
                                                ImVec2(line.x + ImGui::GetContentRegionAvail().x, line.y - 4),
                                                color::kCardRule);
    }
    first = false;
    bool& open = section_open_[static_cast<int>(info.section)];
    ImGui::PushID(info.title);
    kit_.section_header("##header", info.title, info.icon, open);
    if (open) {
      // Contents in a framed group: drawn first on the upper channel, the
      // frame sized to them afterwards on the lower one.
      ImDrawList* draw = ImGui::GetWindowDrawList();
      draw->ChannelsSplit(2);
      draw->ChannelsSetCurrent(1);
      const ImVec2 top = ImGui::GetCursorScreenPos();
      const float frame_width = ImGui::GetContentRegionAvail().x;
      ImGui::PushStyleVar(ImGuiStyleVar_ItemSpacing, ImVec2(8, 8));
      ImGui::Indent(10);
      ImGui::Dummy(ImVec2(0, 2));
      // The right margin: the content region ends 10 px inside the frame, so
      // right-aligned and full-width widgets stay within it.
      ImGuiWindow* window = ImGui::GetCurrentWindow();
      const float content_right = window->ContentRegionRect.Max.x, work_right = window->WorkRect.Max.x;
      window->ContentRegionRect.Max.x = top.x + frame_width - 10;
      window->WorkRect.Max.x = top.x + frame_width - 10;
      ImGui::BeginGroup();
      ImGui::PushItemWidth(frame_width - 20);
      draw_section(info.section, snapshot);
      ImGui::PopItemWidth();
      ImGui::EndGroup();
      window->ContentRegionRect.Max.x = content_right;
      window->WorkRect.Max.x = work_right;
      ImGui::Unindent(10);
      ImGui::PopStyleVar();
      const float bottom = ImGui::GetItemRectMax().y + 10;
      draw->ChannelsSetCurrent(0);
      draw->AddRectFilled(top, ImVec2(top.x + frame_width, bottom), color::kDeepest, 8);
      draw->AddRect(top, ImVec2(top.x + frame_width, bottom), color::kCardRule, 8);
      draw->ChannelsMerge();
      ImGui::SetCursorScreenPos(ImVec2(top.x, bottom + 8));
      ImGui::Dummy(ImVec2(0, 0));
    }
    ImGui::PopID();
  }
  kit_.text("Harbinova " + std::string(kVersion), TextSize::Body14_5, color::kMutedText);
  ImGui::EndChild();
  ImGui::End();
  ImGui::PopStyleColor();
  ImGui::PopStyleVar(3);
}

void DesktopApp::draw_section(Section section, const Snapshot& snapshot) {
  // Width of the contents: the group's width minus its inner margins.
  ImGui::PushStyleVar(ImGuiStyleVar_ItemSpacing, ImVec2(8, 8));
  switch (section) {
    case Section::Status: draw_status_card(snapshot); break;
    case Section::VirtualCamera: draw_virtual_camera(snapshot); break;
    case Section::AudioOutput: draw_audio_output(snapshot); break;
    case Section::Lenses: draw_lenses(snapshot); break;
    case Section::StreamBitrate: draw_stream_bitrate(snapshot); break;
    case Section::Stabilization: draw_stabilization(snapshot); break;
    case Section::FocusDistance: draw_focus_distance(snapshot); break;
    case Section::Exposure: draw_exposure(snapshot); break;
    case Section::WhiteBalance: draw_white_balance(snapshot); break;
    case Section::kCount: break;
  }
  ImGui::PopStyleVar();
}

void DesktopApp::draw_connect_dialog(const Snapshot& snapshot) {
  if (!connect_dialog_open_) return;
  const ImGuiViewport* viewport = ImGui::GetMainViewport();
  const float width = std::clamp(viewport->Size.x - 32, 360.0f, 464.0f);
  ImGui::SetNextWindowSizeConstraints(ImVec2(width, 0), ImVec2(width, viewport->Size.y - kTopBarHeight));
  ImGui::SetNextWindowPos(ImVec2(viewport->Pos.x + 16, viewport->Pos.y + kTopBarHeight + 12), ImGuiCond_Appearing);
  push_dialog_frame();
  bool open = true;
  WithFont font(kit_.fonts(), TextSize::Body14_5);
  if (ImGui::Begin("Connect", &open,
                   ImGuiWindowFlags_NoCollapse | ImGuiWindowFlags_AlwaysAutoResize | ImGuiWindowFlags_NoSavedSettings |
                       ImGuiWindowFlags_NoScrollbar)) {
    draw_connect_panel(snapshot);
  }
  ImGui::End();
  pop_dialog_frame();
  if (!open) connect_dialog_open_ = false;
}

void DesktopApp::draw_performance_tip() {
  constexpr const char* kTitle = "Performance Tip";
  if (!performance_tip_open_) {
    if (ImGui::IsPopupOpen(kTitle)) {
      if (ImGui::BeginPopupModal(kTitle)) {
        ImGui::CloseCurrentPopup();
        ImGui::EndPopup();
      }
    }
    return;
  }
  if (!ImGui::IsPopupOpen(kTitle)) ImGui::OpenPopup(kTitle);
  const ImGuiViewport* viewport = ImGui::GetMainViewport();
  const float width = std::clamp(viewport->Size.x - 32, 360.0f, 446.0f);
  ImGui::SetNextWindowSize(ImVec2(width, 0));
  ImGui::SetNextWindowPos(ImVec2(viewport->Pos.x + viewport->Size.x / 2, viewport->Pos.y + viewport->Size.y / 2),
                          ImGuiCond_Always, ImVec2(0.5f, 0.5f));
  push_dialog_frame();
  WithFont font(kit_.fonts(), TextSize::Body14_5);
  if (ImGui::BeginPopupModal(kTitle, nullptr, ImGuiWindowFlags_NoResize | ImGuiWindowFlags_NoMove |
                                                  ImGuiWindowFlags_NoSavedSettings | ImGuiWindowFlags_AlwaysAutoResize)) {
    // The inner card, sized to its lines.
    ImDrawList* draw = ImGui::GetWindowDrawList();
    draw->ChannelsSplit(2);
    draw->ChannelsSetCurrent(1);
    const ImVec2 top = ImGui::GetCursorScreenPos();
    const float card_width = ImGui::GetContentRegionAvail().x;
    ImGui::PushStyleVar(ImGuiStyleVar_ItemSpacing, ImVec2(6, 6));
    ImGui::SetCursorScreenPos(ImVec2(top.x + 11, top.y + 11));
    ImGui::BeginGroup();
    const float wrap_x = ImGui::GetCursorPosX() + card_width - 22;
    kit_.wrapped_text("Your device is connected and the virtual camera is ready.", TextSize::BodyStrong14_5,
                      color::kWhite, wrap_x);
    kit_.wrapped_text("For the lowest CPU, GPU, and RAM usage:", TextSize::Body14_5, color::kSecondaryText, wrap_x);
    kit_.wrapped_text("\u2022 Click Hide Preview to pause live viewfinder rendering.", TextSize::Body14_5,
                      color::kWhite, wrap_x);
    kit_.wrapped_text("\u2022 Minimize Harbinova to the taskbar while streaming in the background.",
                      TextSize::Body14_5, color::kWhite, wrap_x);
    ImGui::EndGroup();
    ImGui::PopStyleVar();
    const float bottom = ImGui::GetItemRectMax().y + 11;
    draw->ChannelsSetCurrent(0);
    draw->AddRectFilled(top, ImVec2(top.x + card_width, bottom), color::kDeep, 5);
    draw->ChannelsMerge();
    ImGui::SetCursorScreenPos(ImVec2(top.x, bottom + 10));

    const float available = ImGui::GetContentRegionAvail().x;
    const float hide_width = std::max(available - 104, 180.0f);
    ImGui::SetCursorPosX(ImGui::GetCursorPosX() + std::max(available - hide_width - 8 - 96, 0.0f));
    if (kit_.button("##hide-and-minimize", "Hide Preview & Minimize", ImVec2(hide_width, 36), kRedButton)) {
      set_preview_enabled(false);
      performance_tip_open_ = false;
      services_.host->minimize();
    }
    ImGui::SameLine(0, 8);
    if (kit_.button("##close-tip", "Close", ImVec2(96, 36), kDarkButton)) performance_tip_open_ = false;
    if (!performance_tip_open_) ImGui::CloseCurrentPopup();
    ImGui::EndPopup();
  }
  pop_dialog_frame();
}

}  // namespace quillonex::ui
