// DesktopApp: the application object behind the one window. Created once
// when the window exists (the application-creation step) and destroyed when
// it closes. It owns the asynchronous run time; the window itself is owned by
// the caller and lent for the life of the app. Main thread only.
#pragma once

#include <memory>
#include <string>

#include "desktop/app/main_window.h"
#include "desktop/session/runtime.h"
#include "platform/single_instance.h"
#include "base/result.h"

namespace quillonex {

class DesktopApp {
 public:
  // The application-creation step: builds the run time and what needs it.
  static Result<std::unique_ptr<DesktopApp>, std::string> create(MainWindow& window,
                                                                 platform::SingleInstance* instance);

  // Between frames: picks up activation requests of later starts.
  void poll();
  // One frame of the whole window.
  void draw_frame();

 private:
  DesktopApp(MainWindow& window, platform::SingleInstance* instance, std::unique_ptr<AsyncRuntime> runtime)
      : window_(window), instance_(instance), runtime_(std::move(runtime)) {}
  void draw_title_bar();

  MainWindow& window_;
  platform::SingleInstance* instance_;
  std::unique_ptr<AsyncRuntime> runtime_;
};

}  // namespace quillonex
