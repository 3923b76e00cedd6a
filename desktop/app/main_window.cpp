#include "desktop/app/main_window.h"

#include <SDL.h>
#include <SDL_opengl.h>
#include <imgui.h>
#include <backends/imgui_impl_opengl3.h>
#include <backends/imgui_impl_sdl.h>

#include "desktop/app/app_icon.h"
#include "platform/log.h"

namespace quillonex {
namespace {

constexpr int kResizeBorder = 6;
constexpr int kTopResizeBorder = 4;
// Caption buttons sit at the right of the title strip; they must stay clickable.
constexpr int kCaptionButtonsWidth = 3 * 46;

// Decides what a point of the borderless window does for the window system.
SDL_HitTestResult hit_test(SDL_Window* window, const SDL_Point* point, void* data) {
  const auto* settings = static_cast<const WindowSettings*>(data);
  int width = 0, height = 0;
  SDL_GetWindowSize(window, &width, &height);
  if (!(SDL_GetWindowFlags(window) & SDL_WINDOW_MAXIMIZED)) {
    const bool left = point->x < kResizeBorder, right = point->x >= width - kResizeBorder;
    const bool top = point->y < kTopResizeBorder, bottom = point->y >= height - kResizeBorder;
    if (left && top) return SDL_HITTEST_RESIZE_TOPLEFT;
    if (right && top) return SDL_HITTEST_RESIZE_TOPRIGHT;
    if (left && bottom) return SDL_HITTEST_RESIZE_BOTTOMLEFT;
    if (right && bottom) return SDL_HITTEST_RESIZE_BOTTOMRIGHT;
    if (left) return SDL_HITTEST_RESIZE_LEFT;
    if (right) return SDL_HITTEST_RESIZE_RIGHT;
    if (top) return SDL_HITTEST_RESIZE_TOP;
    if (bottom) return SDL_HITTEST_RESIZE_BOTTOM;
  }
  if (point->y < settings->title_bar_height && point->x < width - kCaptionButtonsWidth) return SDL_HITTEST_DRAGGABLE;
  return SDL_HITTEST_NORMAL;
}

void set_icon(SDL_Window* window) {
  auto icon = window_icon();
  if (!icon) {
    log::get("quillonex_desktop")->warn("the window icon does not decode; the window has none");
    return;
  }
  SDL_Surface* surface = SDL_CreateRGBSurfaceWithFormatFrom(icon->pixels.data(), icon->width, icon->height, 32,
                                                            icon->width * 4, SDL_PIXELFORMAT_RGBA32);
  if (!surface) return;
  SDL_SetWindowIcon(window, surface);
  SDL_FreeSurface(surface);
}

Uint32 repaint_event_type() {
  static const Uint32 type = SDL_RegisterEvents(1);
  return type;
}

}  // namespace

Result<std::unique_ptr<MainWindow>, std::string> MainWindow::create(const WindowSettings& settings) {
  if (SDL_Init(SDL_INIT_VIDEO | SDL_INIT_EVENTS) != 0) return unexpected(std::string(SDL_GetError()));
  std::unique_ptr<MainWindow> self(new MainWindow());
  self->settings_ = settings;

  SDL_GL_SetAttribute(SDL_GL_CONTEXT_MAJOR_VERSION, 3);
  SDL_GL_SetAttribute(SDL_GL_CONTEXT_MINOR_VERSION, 3);
  SDL_GL_SetAttribute(SDL_GL_CONTEXT_PROFILE_MASK, SDL_GL_CONTEXT_PROFILE_CORE);
  SDL_GL_SetAttribute(SDL_GL_DOUBLEBUFFER, 1);
  self->window_ = SDL_CreateWindow(settings.title.c_str(), SDL_WINDOWPOS_CENTERED, SDL_WINDOWPOS_CENTERED,
                                   settings.width, settings.height,
                                   SDL_WINDOW_OPENGL | SDL_WINDOW_RESIZABLE | SDL_WINDOW_BORDERLESS |
                                       SDL_WINDOW_ALLOW_HIGHDPI | SDL_WINDOW_HIDDEN);
  if (!self->window_) return unexpected(std::string(SDL_GetError()));
  SDL_SetWindowMinimumSize(self->window_, settings.min_width, settings.min_height);
  SDL_SetWindowHitTest(self->window_, hit_test, &self->settings_);
  set_icon(self->window_);

  self->gl_context_ = SDL_GL_CreateContext(self->window_);
  if (!self->gl_context_) return unexpected(std::string(SDL_GetError()));
  SDL_GL_MakeCurrent(self->window_, self->gl_context_);
  SDL_GL_SetSwapInterval(1);

  IMGUI_CHECKVERSION();
  ImGui::CreateContext();
  ImGui::GetIO().IniFilename = nullptr;  // no configuration is persisted
  if (!ImGui_ImplSDL2_InitForOpenGL(self->window_, self->gl_context_) || !ImGui_ImplOpenGL3_Init("#version 330")) {
    return unexpected(std::string("cannot set up the user interface on OpenGL 3.3"));
  }
  self->imgui_ready_ = true;
  repaint_event_type();
  SDL_ShowWindow(self->window_);
  return self;
}

MainWindow::~MainWindow() {
  if (imgui_ready_) {
    ImGui_ImplOpenGL3_Shutdown();
    ImGui_ImplSDL2_Shutdown();
  }
  if (ImGui::GetCurrentContext()) ImGui::DestroyContext();
  if (gl_context_) SDL_GL_DeleteContext(gl_context_);
  if (window_) SDL_DestroyWindow(window_);
  SDL_Quit();
}

void MainWindow::request_repaint() {
  SDL_Event event{};
  event.type = repaint_event_type();
  SDL_PushEvent(&event);
}

void MainWindow::restore_and_raise() {
  if (SDL_GetWindowFlags(window_) & SDL_WINDOW_MINIMIZED) SDL_RestoreWindow(window_);
  SDL_ShowWindow(window_);
  SDL_RaiseWindow(window_);
}

void MainWindow::minimize() { SDL_MinimizeWindow(window_); }

bool MainWindow::maximized() const { return SDL_GetWindowFlags(window_) & SDL_WINDOW_MAXIMIZED; }

void MainWindow::toggle_maximize() {
  if (maximized()) {
    SDL_RestoreWindow(window_);
  } else {
    SDL_MaximizeWindow(window_);
  }
}

void MainWindow::run(const std::function<void()>& between_frames, const std::function<void()>& draw_frame) {
  // Idle windows wake a few times a second for between_frames (activation
  // requests); input and repaint requests wake them at once.
  constexpr int kIdleWaitMs = 100;
  while (!close_requested_) {
    SDL_Event event;
    if (SDL_WaitEventTimeout(&event, kIdleWaitMs)) {
      do {
        ImGui_ImplSDL2_ProcessEvent(&event);
        if (event.type == SDL_QUIT) close_requested_ = true;
        if (event.type == SDL_WINDOWEVENT && event.window.event == SDL_WINDOWEVENT_CLOSE) close_requested_ = true;
      } while (SDL_PollEvent(&event));
    }
    between_frames();

    ImGui_ImplOpenGL3_NewFrame();
    ImGui_ImplSDL2_NewFrame();
    ImGui::NewFrame();
    draw_frame();
    ImGui::Render();
    const ImVec2 size = ImGui::GetIO().DisplaySize;
    const ImVec2 scale = ImGui::GetIO().DisplayFramebufferScale;
    glViewport(0, 0, static_cast<int>(size.x * scale.x), static_cast<int>(size.y * scale.y));
    glClearColor(0.043f, 0.051f, 0.071f, 1.0f);
    glClear(GL_COLOR_BUFFER_BIT);
    ImGui_ImplOpenGL3_RenderDrawData(ImGui::GetDrawData());
    SDL_GL_SwapWindow(window_);
  }
}

}  // namespace quillonex
