// The top bar — title area with logo and name, Connect, Test Camera / Stop,
// the caption buttons — and the window border: the window chrome the
// program draws itself. Owns the logo texture (freed through the host) and
// the state of a title drag. Member of DesktopApp, main thread only.
#pragma once

#include <imgui.h>

#include "desktop/ui/panel.h"

namespace quillonex::desktop::ui {

class TopBar : Panel {
 public:
  explicit TopBar(const PanelContext& context);
  ~TopBar();
  TopBar(const TopBar&) = delete;
  TopBar& operator=(const TopBar&) = delete;

  // `connect_open` is the Connect dialog's open flag, which its button toggles.
  void draw(const SessionView& session, bool& connect_open);
  void draw_window_border();

 private:
  void draw_title_area(float width);
  float draw_title(ImVec2 origin);
  void draw_reconnecting(const SessionView& session, ImVec2 at, float room);
  float draw_session_buttons(const SessionView& session, float cursor, bool& connect_open);
  void draw_caption_buttons(float captions_x);

  ImTextureID logo_texture_{};
  bool title_drag_started_ = false;
};

}  // namespace quillonex::desktop::ui
