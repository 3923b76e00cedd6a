// MainWindow: the one window of the receiver — an SDL2 window without system
// decorations, an OpenGL 3 context and Dear ImGui on top. It owns all three
// and releases them in reverse order. Main thread only.
//
// The window draws its own chrome, so it tells the window system which parts
// of it move and resize the window (a hit test: the title strip drags, the
// edges resize).
#pragma once

#include <functional>
#include <memory>
#include <string>

#include "base/result.h"

struct SDL_Window;

namespace quillonex {

struct WindowSettings {
  std::string title = "Harbinova";
  int width = 1280;
  int height = 740;
  int min_width = 880;
  int min_height = 540;
  int title_bar_height = 36;  // the strip that moves the window
};

class MainWindow {
 public:
  // Errors carry the window system's own text (no display, no OpenGL 3...).
  static Result<std::unique_ptr<MainWindow>, std::string> create(const WindowSettings& settings);
  ~MainWindow();
  MainWindow(const MainWindow&) = delete;
  MainWindow& operator=(const MainWindow&) = delete;

  // Runs the event loop until the window is closed. `draw_frame` lays out the
  // whole window with ImGui once per frame; `between_frames` runs before each
  // frame (polling, activation requests).
  void run(const std::function<void()>& between_frames, const std::function<void()>& draw_frame);

  // Wakes the loop for a new frame; callable from any thread.
  static void request_repaint();
  void restore_and_raise();
  void minimize();
  void toggle_maximize();
  void close() { close_requested_ = true; }
  bool maximized() const;
  SDL_Window* sdl_window() const { return window_; }

 private:
  MainWindow() = default;
  SDL_Window* window_ = nullptr;
  void* gl_context_ = nullptr;
  bool imgui_ready_ = false;
  bool close_requested_ = false;
  WindowSettings settings_;
};

}  // namespace quillonex
