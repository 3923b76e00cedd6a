// quillonex_cli: the headless front end. Runs one session on the same
// controller as the window and prints its status and statistics until the
// session fails (exit 1, the message on standard error), the time given with
// --seconds runs out, or SIGINT/SIGTERM asks for a clean stop (exit 0).
// No display is needed; without an audio device playback is silent.
#include <atomic>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <iostream>
#include <memory>
#include <thread>

#include "cli_options.h"
#include "command_input.h"
#include "listing_commands.h"
#include "desktop/audio/audio_output.h"
#include "desktop/publish/system_camera.h"
#include "desktop/session/runtime.h"
#include "desktop/session/session.h"
#include "platform/log.h"
#include "platform/virtual_camera.h"
#include "transport/discovery.h"
#include "status_report.h"

namespace {

using namespace quillonex;
using Clock = std::chrono::steady_clock;

std::atomic<bool> g_stop_requested{false};

extern "C" void request_stop(int) { g_stop_requested.store(true); }

constexpr auto kPollInterval = std::chrono::milliseconds(20);
constexpr auto kStatsInterval = std::chrono::seconds(1);
constexpr auto kStopGrace = std::chrono::seconds(5);

void print_line(const std::string& line) {
  std::fwrite(line.data(), 1, line.size(), stdout);
  std::fputc('\n', stdout);
  std::fflush(stdout);
}

// Runs the session until it ends or a stop is due; the exit code.
int run(cli::CliSettings settings) {
  // The playback outlives the run time: a task still ending during its
  // grace period may push audio.
  std::unique_ptr<desktop::AudioOutput> audio;
  if (settings.request.options.stream_audio) audio = std::make_unique<desktop::AudioOutput>();
  // The PipeWire camera follows the virtual camera output, and outlives the run time too.
  std::unique_ptr<desktop::SystemCamera> media_graph_camera;
  if (settings.virtual_camera_output && settings.system_camera) media_graph_camera = desktop::open_system_camera();
  if (media_graph_camera) media_graph_camera->set_enabled(true);
  auto runtime = AsyncRuntime::start();
  if (!runtime) {
    std::cerr << "cannot start the run time: " << runtime.error() << "\n";
    return 1;
  }

  desktop::SessionEnvironment environment;
  environment.executor = (*runtime)->executor();
  // A Wi-Fi session that reconnects listens for its phone's announcements,
  // so that it tries again as soon as the phone is back on the LAN.
  std::unique_ptr<DiscoveryListener> discovery;
  if (settings.request.reconnect && std::holds_alternative<desktop::WifiConnect>(settings.request.kind)) {
    environment.discovery = std::make_shared<DiscoveryTable>();
    discovery = start_discovery(environment.executor, environment.discovery, settings.discovery_port);
  }
  environment.audio = audio.get();
  environment.frame_names = settings.frame_names;
  environment.system_camera = media_graph_camera.get();
  desktop::SessionController controller(std::move(environment));
  controller.cells().preview_enabled.store(false);  // nobody looks at a preview here
  controller.cells().virtual_camera_output.store(settings.virtual_camera_output);
  // Windows 11 lists the Media Foundation camera while this run publishes.
  platform::VirtualCameraOutput system_camera(platform::system_virtual_camera_api(),
                                              platform::harbinova_camera_request(), log::get("quillonex_desktop"));
  system_camera.set_enabled(settings.virtual_camera_output);
  controller.start_session(std::move(settings.request));
  const auto typed_commands = settings.commands_stdin ? cli::CommandInput::start_reading_stdin() : nullptr;

  const auto started = Clock::now();
  auto next_stats = started + kStatsInterval;
  desktop::SessionState shown;
  bool first = true;
  bool pairing_shown = false;
  int exit_code = 0;
  for (;;) {
    std::this_thread::sleep_for(kPollInterval);
    const bool task_ended = !controller.session_running();  // read before the snapshot: it may end in between
    const desktop::SessionState now = controller.state().snapshot();
    if (first || cli::status_changed(shown, now)) {
      print_line(cli::report_line(cli::ReportKind::Status, now, settings.json));
      first = false;
    }
    shown = now;
    if (now.browser_pairing && !pairing_shown) {
      print_line(cli::pairing_report(*now.browser_pairing, settings.json));
      pairing_shown = true;
    }
    if (task_ended) {
      const auto* failed = std::get_if<desktop::StatusFailed>(&now.status);
      std::cerr << (failed ? failed->message : std::string("session ended")) << "\n";
      exit_code = 1;
      break;
    }
    if (typed_commands) {
      for (auto& command : typed_commands->take()) controller.send_command(std::move(command));
    }
    if (Clock::now() >= next_stats) {
      print_line(cli::report_line(cli::ReportKind::Stats, now, settings.json));
      next_stats += kStatsInterval;
    }
    if (g_stop_requested.load()) break;
    if (settings.seconds > 0 && Clock::now() - started >= std::chrono::duration<double>(settings.seconds)) break;
  }

  controller.stop_session();
  const auto deadline = Clock::now() + kStopGrace;
  while (!controller.task_finished() && Clock::now() < deadline) std::this_thread::sleep_for(kPollInterval);
  return exit_code;
}

void install_logging() {
  if (std::getenv(log::kFilterVariable)) {
    log::install(log::filter_from_environment());
  } else {
    log::install(*log::LogFilter::parse("quillonex_desktop=info,quillonex_transport=info"));
  }
}

}  // namespace

int main(int argc, char** argv) {
  auto parsed = cli::parse_command_line(argc, argv);
  if (const int* code = std::get_if<int>(&parsed)) return *code;
  install_logging();
  cli::warn_public_without_passphrase(std::get<cli::CliSettings>(parsed));
  std::signal(SIGINT, request_stop);
  std::signal(SIGTERM, request_stop);
  auto settings = std::move(std::get<cli::CliSettings>(parsed));
  if (settings.mode == cli::CliMode::Discover) return cli::run_discover(settings);
  if (settings.mode == cli::CliMode::UsbList) return cli::run_usb_list(settings);
  if (auto* usb = std::get_if<desktop::UsbConnect>(&settings.request.kind); usb && usb->device_serial.empty()) {
    auto serial = cli::first_ready_phone(list_usb_phones(AdbTool::locate()));
    if (!serial) {
      std::cerr << serial.error() << "\n";
      return 1;
    }
    usb->device_serial = *serial;
  }
  return run(std::move(settings));
}
