/*
 * Draws the main window's content with ImGui: a single ImGui window over the whole viewport, with
 * a title bar and caption buttons of its own that act on the MainWindow. create starts the run
 * time and then changes the global ImGui style, so an ImGui context has to exist before it is
 * called.
 */
#include "desktop/app/desktop_app.h"

#include <imgui.h>

namespace quillonex {
namespace {

constexpr float kTitleBarHeight = 36.0f;
constexpr float kCaptionButtonWidth = 46.0f;
const ImVec4 kBackground{0.043f, 0.051f, 0.071f, 1.0f};
const ImVec4 kTitleBar{0.063f, 0.075f, 0.102f, 1.0f};

}  // namespace

Result<std::unique_ptr<DesktopApp>, std::string> DesktopApp::create(MainWindow& window,
                                                                    platform::SingleInstance* instance) {
  auto runtime = AsyncRuntime::start();
  // Returning here leaves the ImGui style untouched.
  if (!runtime) return unexpected(std::move(runtime).error());
  ImGui::StyleColorsDark();
  ImGuiStyle& style = ImGui::GetStyle();
  style.WindowRounding = 0;
  style.WindowBorderSize = 0;
  style.Colors[ImGuiCol_WindowBg] = kBackground;
  return std::unique_ptr<DesktopApp>(new DesktopApp(window, instance, std::move(*runtime)));
}

void DesktopApp::poll() {
  if (instance_ && instance_->take_activation_request()) window_.restore_and_raise();
}

void DesktopApp::draw_title_bar() {
  ImDrawList* draw = ImGui::GetWindowDrawList();
  const ImVec2 origin = ImGui::GetWindowPos();
  const float width = ImGui::GetWindowWidth();
  // Draw lists take screen coordinates, so origin is added here, while SetCursorPos below counts
  // from the window's corner. The bar is drawn first so that the text and buttons land on top of
  // it.
  draw->AddRectFilled(origin, ImVec2(origin.x + width, origin.y + kTitleBarHeight), ImGui::GetColorU32(kTitleBar));
  ImGui::SetCursorPos(ImVec2(14, (kTitleBarHeight - ImGui::GetTextLineHeight()) / 2));
  ImGui::TextUnformatted("Harbinova");

  // Caption buttons: minimize, maximize/restore, close.
  ImGui::PushStyleVar(ImGuiStyleVar_FrameRounding, 0);
  ImGui::PushStyleColor(ImGuiCol_Button, ImVec4(0, 0, 0, 0));
  // ImGui shows only the text before ## but builds the button's id from the whole label.
  const char* labels[] = {"_##minimize", window_.maximized() ? "=##restore" : "[]##maximize", "X##close"};
  for (int i = 0; i < 3; ++i) {
    // Buttons are placed from the right edge: at width 1000 they start at 862, 908 and 954.
    ImGui::SetCursorPos(ImVec2(width - kCaptionButtonWidth * static_cast<float>(3 - i), 0));
    if (i == 2) ImGui::PushStyleColor(ImGuiCol_ButtonHovered, ImVec4(0.78f, 0.16f, 0.16f, 1.0f));
    if (ImGui::Button(labels[i], ImVec2(kCaptionButtonWidth, kTitleBarHeight))) {
      if (i == 0) window_.minimize();
      if (i == 1) window_.toggle_maximize();
      if (i == 2) window_.close();
    }
    if (i == 2) ImGui::PopStyleColor();
  }
  ImGui::PopStyleColor();
  ImGui::PopStyleVar();
}

void DesktopApp::draw_frame() {
  const ImGuiViewport* viewport = ImGui::GetMainViewport();
  ImGui::SetNextWindowPos(viewport->Pos);
  ImGui::SetNextWindowSize(viewport->Size);
  constexpr ImGuiWindowFlags kFlags = ImGuiWindowFlags_NoDecoration | ImGuiWindowFlags_NoMove |
                                      ImGuiWindowFlags_NoSavedSettings | ImGuiWindowFlags_NoBringToFrontOnFocus;
  // Begin reads the padding as well as the position and size set above, so all of them have to
  // come before it.
  ImGui::PushStyleVar(ImGuiStyleVar_WindowPadding, ImVec2(0, 0));
  ImGui::Begin("##harbinova-main", nullptr, kFlags);
  draw_title_bar();
  // ImGui wants End after each Begin, whatever Begin returned.
  ImGui::End();
  ImGui::PopStyleVar();
}

}  // namespace quillonex
