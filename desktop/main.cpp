// Process entry of quillonex_desktop. Reads no command line, except
// `--version`, which prints the version and exits before anything else.
//   1. One instance per user: a later start brings the first window forward
//      and exits with success, without logging or a window.
//   2. Logging, filtered by QUILLONEX_LOG or the default filter.
//   3. The window (icon included), then the application, then the frame
//      loop until the window closes.
#include <cstdio>
#include <string_view>

#include "base/version.h"
#include "desktop/app/application.h"
#include "desktop/app/main_window.h"
#include "platform/log.h"
#include "platform/single_instance.h"

int main(int argc, char** argv) {
  using namespace quillonex;
  if (argc == 2 && std::string_view(argv[1]) == "--version") {
    std::printf("quillonex_desktop %.*s\n", static_cast<int>(kVersion.size()), kVersion.data());
    return 0;
  }
  auto instance = platform::SingleInstance::acquire();
  if (!instance) return 0;

  log::install(log::filter_from_environment());

  auto window = MainWindow::create(WindowSettings{});
  if (!window) {
    std::fprintf(stderr, "Harbinova cannot open its window: %s\n", window.error().c_str());
    return 1;
  }
  auto app = Application::create(**window, instance.get());
  if (!app) {
    std::fprintf(stderr, "Harbinova cannot start: %s\n", app.error().c_str());
    return 1;
  }
  log::get("quillonex_desktop")->info("window open");
  (*window)->run([&app](const SDL_Event& event) { (*app)->on_event(event); }, [&app] { (*app)->poll(); },
                 [&app] { (*app)->frame(); });
  // The application goes before the window that it borrows.
  app->reset();
  log::get("quillonex_desktop")
      ->info("window closed after {} frames ({} presented)", (*window)->frames_drawn(), (*window)->frames_presented());
  return 0;
}
