// The window skips presenting a frame whose fingerprint equals the one on
// screen, so any change in what a frame draws must change the fingerprint,
// and the same drawing must give the same one.
#include "desktop/app/draw_fingerprint.h"

#include <functional>

#include <gtest/gtest.h>

namespace quillonex {
namespace {

struct Drawing {
  float x = 10;
  ImU32 colour = IM_COL32(220, 38, 38, 255);
  std::uintptr_t texture = 1;
  float clip_right = 400;
  const char* text = "Harbinova";
};

class Fingerprint : public ::testing::Test {
 protected:
  void SetUp() override {
    context_ = ImGui::CreateContext();
    ImGuiIO& io = ImGui::GetIO();
    io.IniFilename = nullptr;
    io.DisplaySize = ImVec2(640, 480);
    io.DeltaTime = 1.0f / 60;
    unsigned char* pixels = nullptr;
    int width = 0, height = 0;
    io.Fonts->GetTexDataAsRGBA32(&pixels, &width, &height);
  }
  void TearDown() override { ImGui::DestroyContext(context_); }

  static std::uint64_t of(const Drawing& drawing) {
    ImGui::NewFrame();
    ImDrawList* draw = ImGui::GetForegroundDrawList();
    draw->PushClipRect(ImVec2(0, 0), ImVec2(drawing.clip_right, 480));
    draw->AddRectFilled(ImVec2(drawing.x, 10), ImVec2(drawing.x + 100, 50), drawing.colour, 5);
    draw->AddImage(reinterpret_cast<ImTextureID>(drawing.texture), ImVec2(0, 100), ImVec2(200, 200));
    draw->AddText(ImVec2(10, 300), IM_COL32_WHITE, drawing.text);
    draw->PopClipRect();
    ImGui::Render();
    return draw_fingerprint(*ImGui::GetDrawData());
  }

  ImGuiContext* context_ = nullptr;
};

TEST_F(Fingerprint, SameDrawingSameFingerprintAnyChangeAnother) {
  const std::uint64_t base = of(Drawing{});
  EXPECT_EQ(of(Drawing{}), base);
  const struct {
    const char* what;
    std::function<void(Drawing&)> change;
  } cases[] = {
      {"moved by one pixel", [](Drawing& d) { d.x += 1; }},
      {"another colour", [](Drawing& d) { d.colour = IM_COL32(239, 68, 68, 255); }},
      {"another texture", [](Drawing& d) { d.texture = 2; }},
      {"another clip rectangle", [](Drawing& d) { d.clip_right = 399; }},
      {"another text of the same length", [](Drawing& d) { d.text = "Harbinovb"; }},
  };
  for (const auto& c : cases) {
    Drawing drawing;
    c.change(drawing);
    EXPECT_NE(of(drawing), base) << c.what;
  }
}

}  // namespace
}  // namespace quillonex
