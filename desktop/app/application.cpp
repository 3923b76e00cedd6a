#include "desktop/app/application.h"

#include <cstdlib>

#include "desktop/app/app_icon.h"
#include "desktop/app/phone_lists.h"
#include "desktop/decode/platform_decoder.h"
#include "desktop/ui/room_code.h"
#include "desktop/ui/theme.h"
#include "platform/log.h"
#include "platform/memory_trim.h"
#include "transport/direct.h"

namespace quillonex {

Result<std::unique_ptr<Application>, std::string> Application::create(MainWindow& window,
                                                                      platform::SingleInstance* instance) {
  std::unique_ptr<Application> self(new Application(window, instance));
  self->audio_ = std::make_unique<desktop::AudioOutput>();
  self->media_graph_camera_ = desktop::open_system_camera([&window] { window.request_repaint(); });
  auto runtime = AsyncRuntime::start();
  if (!runtime) return unexpected(std::move(runtime).error());
  self->runtime_ = std::move(*runtime);
  self->discovery_ = start_discovery(self->runtime_->executor(), self->discovery_table_,
                                     discovery_port(std::getenv(kDiscoveryPortVariable)));

  desktop::SessionEnvironment environment;
  environment.executor = self->runtime_->executor();
  environment.audio = self->audio_.get();
  environment.request_repaint = [&window] { window.request_repaint(); };
  environment.adb = self->adb_;
  environment.discovery = self->discovery_table_;
  environment.system_camera = self->media_graph_camera_.get();
  self->controller_ = std::make_unique<desktop::SessionController>(std::move(environment));
  self->port_ = desktop::ui::controller_port(*self->controller_);

  desktop::ui::apply_theme(ImGui::GetStyle());
  desktop::ui::Kit kit(desktop::ui::load_fonts(ImGui::GetIO()));

  desktop::ui::AppServices services;
  services.session = self->port_.get();
  services.host = &window;
  services.audio = self->audio_.get();
  services.system_camera = self->media_graph_camera_.get();
  services.local_lan_ip = [] { return local_lan_ip(); };
  services.generate_room_code = [] { return desktop::ui::generate_room_code(); };
  services.trim_working_set = [] { platform::trim_working_set(); };
  services.decoders = desktop::probe_decoder_capabilities(*desktop::system_platform_decoders());
  services.list_usb_phones = [adb = self->adb_, &window] {
    return list_usb_phones_later(*adb, [&window] { window.request_repaint(); });
  };
  services.list_discovered = [table = self->discovery_table_] { return found_phones(*table); };
  // The USB session's own forward lease removes its forwarding when the
  // session ends, so the panel's stop leaves remove_usb_forward as it is.
  if (auto logo = decode_png(embedded_logo_png())) {
    services.logo = desktop::ui::LogoPixels{std::move(logo->pixels), logo->width, logo->height};
  } else {
    log::get("quillonex_desktop")->warn("the logo does not decode; the title shows the name alone");
  }
  self->app_ = std::make_unique<desktop::ui::DesktopApp>(std::move(services), std::move(kit));
  return self;
}

void Application::on_event(const SDL_Event& event) {
  if (event.type == SDL_AUDIODEVICEREMOVED && event.adevice.iscapture == 0) {
    audio_->notice_device_removed(event.adevice.which);
  }
}

void Application::poll() {
  if (instance_ && instance_->take_activation_request()) window_.restore_and_raise();
  system_camera_.set_enabled(controller_->cells().virtual_camera_output.load());
  if (media_graph_camera_) media_graph_camera_->set_enabled(controller_->cells().virtual_camera_output.load());
}

}  // namespace quillonex
