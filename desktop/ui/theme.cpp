#include "desktop/ui/theme.h"

#include <cstddef>
#include <cstdint>

namespace quillonex::assets {
extern const std::uint8_t inter_regular_otf[];
extern const std::size_t inter_regular_otf_size;
extern const std::uint8_t inter_semibold_otf[];
extern const std::size_t inter_semibold_otf_size;
extern const std::uint8_t dejavu_sans_mono_ttf[];
extern const std::size_t dejavu_sans_mono_ttf_size;
}  // namespace quillonex::assets

namespace quillonex::desktop::ui {
namespace {

// Latin-1 (×, °, ·) plus the dash, bullet and ellipsis the texts use.
const ImWchar kGlyphRanges[] = {0x0020, 0x00FF, 0x2014, 0x2014, 0x2022, 0x2022, 0x2026, 0x2026, 0};

enum class Face { Regular, Strong, Mono };

struct FaceOf {
  TextSize size;
  Face face;
};

constexpr FaceOf kFaces[] = {
    {TextSize::Detail11, Face::Regular},      {TextSize::Label11_5, Face::Regular},
    {TextSize::Small13, Face::Regular},       {TextSize::Note13_5, Face::Regular},
    {TextSize::Value14, Face::Regular},       {TextSize::Body14_5, Face::Regular},
    {TextSize::Section15_5, Face::Regular},   {TextSize::Heading16, Face::Regular},
    {TextSize::BodyStrong14_5, Face::Strong}, {TextSize::HeadingStrong16, Face::Strong},
    {TextSize::Mono13_5, Face::Mono},         {TextSize::Caption12, Face::Regular},
    {TextSize::Caption12_5, Face::Regular},   {TextSize::Message15, Face::Regular},
    {TextSize::Title22, Face::Regular},
};

ImVec4 vec(ImU32 color) { return ImGui::ColorConvertU32ToFloat4(color); }

}  // namespace

float pixel_size(TextSize size) {
  switch (size) {
    case TextSize::Detail11: return 11.0f;
    case TextSize::Label11_5: return 11.5f;
    case TextSize::Small13: return 13.0f;
    case TextSize::Note13_5: return 13.5f;
    case TextSize::Value14: return 14.0f;
    case TextSize::Body14_5: return 14.5f;
    case TextSize::Section15_5: return 15.5f;
    case TextSize::Heading16: return 16.0f;
    case TextSize::BodyStrong14_5: return 14.5f;
    case TextSize::HeadingStrong16: return 16.0f;
    case TextSize::Mono13_5: return 13.5f;
    case TextSize::Caption12: return 12.0f;
    case TextSize::Caption12_5: return 12.5f;
    case TextSize::Message15: return 15.0f;
    case TextSize::Title22: return 22.0f;
    case TextSize::kCount: break;
  }
  return 14.5f;
}

Fonts load_fonts(ImGuiIO& io) {
  Fonts fonts;
  io.Fonts->Clear();
  for (const FaceOf& entry : kFaces) {
    const std::uint8_t* data = assets::inter_regular_otf;
    std::size_t size = assets::inter_regular_otf_size;
    if (entry.face == Face::Strong) {
      data = assets::inter_semibold_otf;
      size = assets::inter_semibold_otf_size;
    } else if (entry.face == Face::Mono) {
      data = assets::dejavu_sans_mono_ttf;
      size = assets::dejavu_sans_mono_ttf_size;
    }
    ImFontConfig config;
    config.FontDataOwnedByAtlas = false;  // the embedded bytes live for the whole program
    config.OversampleH = 2;
    config.OversampleV = 1;
    config.PixelSnapH = false;
    fonts.faces[static_cast<int>(entry.size)] =
        io.Fonts->AddFontFromMemoryTTF(const_cast<std::uint8_t*>(data), static_cast<int>(size),
                                       pixel_size(entry.size), &config, kGlyphRanges);
  }
  io.FontDefault = fonts.get(TextSize::Body14_5);
  return fonts;
}

void apply_theme(ImGuiStyle& style) {
  ImGui::StyleColorsDark(&style);
  style.ItemSpacing = ImVec2(8, 8);
  style.FramePadding = ImVec2(12, 6);
  style.ButtonTextAlign = ImVec2(0.5f, 0.5f);
  style.FrameRounding = 5;
  style.GrabRounding = 5;
  style.PopupRounding = 5;
  style.WindowRounding = 8;
  style.WindowBorderSize = 1;
  style.FrameBorderSize = 0;
  style.ChildRounding = 5;
  style.ScrollbarRounding = 5;
  style.ScrollbarSize = 10;
  style.WindowPadding = ImVec2(14, 10);

  ImVec4* colors = style.Colors;
  colors[ImGuiCol_Text] = vec(color::kWhite);
  colors[ImGuiCol_TextDisabled] = vec(color::kMutedText);
  colors[ImGuiCol_WindowBg] = vec(color::kPanel);
  colors[ImGuiCol_ChildBg] = ImVec4(0, 0, 0, 0);
  colors[ImGuiCol_PopupBg] = vec(color::kPanel);
  colors[ImGuiCol_Border] = vec(color::kWindowOutline);
  colors[ImGuiCol_FrameBg] = vec(color::kDeep);
  colors[ImGuiCol_FrameBgHovered] = vec(color::kInactive);
  colors[ImGuiCol_FrameBgActive] = vec(color::kInactive);
  colors[ImGuiCol_TitleBg] = vec(color::kPanel);
  colors[ImGuiCol_TitleBgActive] = vec(color::kPanel);
  colors[ImGuiCol_TitleBgCollapsed] = vec(color::kPanel);
  colors[ImGuiCol_ScrollbarBg] = ImVec4(0, 0, 0, 0);
  colors[ImGuiCol_ScrollbarGrab] = vec(color::kInactive);
  colors[ImGuiCol_ScrollbarGrabHovered] = vec(color::kHovered);
  colors[ImGuiCol_ScrollbarGrabActive] = vec(color::kAccent);
  colors[ImGuiCol_CheckMark] = vec(color::kWhite);
  colors[ImGuiCol_SliderGrab] = vec(color::kAccent);
  colors[ImGuiCol_SliderGrabActive] = vec(color::kAccentHover);
  colors[ImGuiCol_Button] = vec(color::kInactive);
  colors[ImGuiCol_ButtonHovered] = vec(color::kHovered);
  colors[ImGuiCol_ButtonActive] = vec(color::kAccent);
  colors[ImGuiCol_Header] = vec(color::kInactive);
  colors[ImGuiCol_HeaderHovered] = vec(color::kHovered);
  colors[ImGuiCol_HeaderActive] = vec(color::kAccent);
  colors[ImGuiCol_Separator] = vec(color::kSeparator);
  colors[ImGuiCol_TextSelectedBg] = vec(rgb(0xDC2626, 110));
  colors[ImGuiCol_ModalWindowDimBg] = ImVec4(5 / 255.0f, 5 / 255.0f, 7 / 255.0f, 165 / 255.0f);
  colors[ImGuiCol_NavHighlight] = vec(color::kAccentHover);
}

WithFont::WithFont(const Fonts& fonts, TextSize size) {
  if (ImFont* font = fonts.get(size)) {
    ImGui::PushFont(font);
    pushed_ = true;
  }
}

WithFont::~WithFont() {
  if (pushed_) ImGui::PopFont();
}

}  // namespace quillonex::desktop::ui
