/*
 * Builds the CLI11 parser, runs it over argv and turns the outcome into CliSettings. Options write
 * into local variables by reference, so nothing can be read from them until app.parse has
 * returned. The passphrase is resolved next, and then the subcommand that was given picks which
 * connect request, or which listing mode, goes into the settings. An int comes back instead when
 * the run should end at once, and it is the exit code.
 */
#include "cli_options.h"

#include <iostream>

#include <CLI/CLI.hpp>

#include "base/version.h"
#include "passphrase_source.h"

namespace quillonex::cli {

std::string with_port(std::string address, std::uint16_t port) {
  const bool bracketed = !address.empty() && address.front() == '[';
  const bool has_port = bracketed ? address.find("]:") != std::string::npos : address.find(':') != std::string::npos;
  if (!has_port) address += ":" + std::to_string(port);
  return address;
}

namespace {

// CLI11 keeps references to the fields of sources, so the object must outlive the parse. Each
// subcommand passes its own, which keeps their values apart.
void add_passphrase_options(CLI::App& command, PassphraseSources& sources) {
  command.add_option("--passphrase", sources.argument,
                     "encryption passphrase; WARNING: other local users can see it in the process list");
  command.add_option("--passphrase-file", sources.file, "read the passphrase from a file only you can read");
  command.add_flag("--passphrase-stdin", sources.from_stdin, "read the passphrase as one line from standard input");
}

}  // namespace

std::variant<CliSettings, int> parse_command_line(int argc, char** argv) {
  CliSettings settings;
  CLI::App app{"Quillonex headless receiver: connects to a phone, publishes its pictures to the virtual camera "
               "and prints status and statistics"};
  app.set_version_flag("--version", "quillonex_cli " + std::string(kVersion));
  // Exactly one subcommand is required; the final else of the dispatch below relies on this to
  // mean "server".
  app.require_subcommand(1);
  // Subcommands inherit this setting when they are created, so it has to come before the
  // add_subcommand calls. Those that do not set it themselves, such as usb and discover, depend on
  // that.
  app.fallthrough();  // the common options may also follow the subcommand

  // The flags are negative but the settings are positive, so they land in locals and are inverted
  // once parsing is done.
  bool no_video = false, no_audio = false, no_vcam = false;
  app.add_flag("--no-video", no_video, "do not stream video");
  app.add_flag("--no-audio", no_audio, "do not stream the phone's microphone");
  app.add_flag("--no-vcam", no_vcam, "keep the virtual camera output off");
  bool no_pipewire = false;
  app.add_flag("--no-pipewire", no_pipewire, "do not offer the PipeWire camera and microphone (Linux)");
  app.add_option("--seconds", settings.seconds, "stop after this many seconds (default: until SIGINT/SIGTERM)")
      ->check(CLI::NonNegativeNumber);
  bool reconnect = false;
  app.add_flag("--reconnect", reconnect,
               "when a connection to the phone is lost, try again (after 1, 2, 4, 8 s, then every 10 s) until it "
               "answers, instead of exiting; a refused handshake or a wrong passphrase still ends the run");
  app.add_flag("--json", settings.json, "print one JSON object per line");
  app.add_flag("--commands-stdin", settings.commands_stdin,
               "send the phone the camera commands read from standard input, one JSON object a line");
  // capture_default_str puts the variable's present value into the help text, so defaults must be
  // in place before the option is added.
  app.add_option("--section", settings.frame_names.section, "shared frame section name")->capture_default_str();
  app.add_option("--event", settings.frame_names.event, "shared frame event name")->capture_default_str();

  desktop::WifiConnect wifi;
  bool wifi_no_e2ee = false;
  // Kept apart from the address because it applies only when the address names no port, which is
  // known only after parsing.
  std::uint16_t wifi_port = 7878;
  auto* wifi_command = app.add_subcommand("wifi", "connect to the phone's address");
  wifi_command->add_option("address", wifi.address, "ADDRESS[:PORT] of the phone")->required();
  PassphraseSources wifi_passphrase;
  add_passphrase_options(*wifi_command, wifi_passphrase);
  wifi_command->add_flag("--no-e2ee", wifi_no_e2ee, "do not ask for end-to-end encryption");
  wifi_command->add_option("--port", wifi_port, "port when ADDRESS has none")->capture_default_str();
  wifi_command
      ->add_option("--discovery-port", settings.discovery_port,
                   "UDP port where the phone's announcements are heard (with --reconnect: try again as soon as it "
                   "is back)")
      ->capture_default_str();
  // The common options are accepted after the subcommand as well as before it.
  wifi_command->fallthrough();

  desktop::WifiServerConnect server;
  bool server_no_e2ee = false;
  auto* server_command = app.add_subcommand("server", "wait for the phone to connect (Wi-Fi server mode)");
  server_command->add_option("--port", server.port, "port to listen on")->capture_default_str();
  PassphraseSources server_passphrase;
  add_passphrase_options(*server_command, server_passphrase);
  server_command->add_flag("--no-e2ee", server_no_e2ee, "do not ask for end-to-end encryption");
  server_command->fallthrough();

  desktop::BrowserConnect browser;
  auto* browser_command = app.add_subcommand(
      "browser", "serve the camera page: any phone's browser becomes the camera (prints the address to open)");
  browser_command->add_option("--port", browser.port, "port of the page and its secure WebSocket")
      ->capture_default_str();
  browser_command->add_option("--usb", browser.usb_serial,
                              "also offer the page to this USB phone at http://localhost:PORT (adb reverse)");
  browser_command->fallthrough();

  desktop::UsbConnect usb;
  std::uint16_t usb_port = 7878;
  auto* usb_command = app.add_subcommand("usb", "connect to a phone on a USB cable through adb");
  usb_command->add_option("serial", usb.device_serial, "SERIAL of the phone (default: the first ready one)");
  usb_command->add_option("--port", usb_port, "stream port, forwarded from the PC to the phone")->capture_default_str();

  auto* discover_command = app.add_subcommand("discover", "list the phones that announce themselves on the LAN");
  discover_command->add_option("--port", settings.discovery_port, "UDP port to listen on")->capture_default_str();
  auto* usb_list_command = app.add_subcommand("usb-list", "list the phones adb sees on USB");

  std::uint32_t test_camera_fps = 30;
  auto* test_camera_command = app.add_subcommand("test-camera", "run the built-in test camera (no phone needed)");
  // The check refuses zero but sets no upper bound: 500 passes through as requested_fps unchanged.
  test_camera_command->add_option("--fps", test_camera_fps, "frame rate (kept within 24..120)")
      ->capture_default_str()
      ->check(CLI::PositiveNumber);

  desktop::PublicConnect relay;
  auto* public_command = app.add_subcommand("public", "meet the phone on a relay server under a room code");
  public_command->add_option("relay", relay.relay_server, "HOST:PORT of the relay server")->required();
  // Stored as typed; this function neither trims nor upper-cases it.
  public_command->add_option("room", relay.room_code, "room code (trimmed and upper-cased)")->required();
  PassphraseSources public_passphrase;
  add_passphrase_options(*public_command, public_passphrase);

  app.footer(std::string("The passphrase may also come from the ") + kPassphraseEnvironmentVariable +
             " environment variable.");
  try {
    app.parse(argc, argv);
  } catch (const CLI::ParseError& error) {
    // --help and --version arrive here as exceptions too. app.exit prints their text and returns
    // 0, or prints the error and returns a nonzero code.
    return app.exit(error);
  }
  // Runs for every subcommand, before the dispatch. Those without passphrase options use
  // server_passphrase, whose fields are then untouched, and a failure ends even a listing with
  // code 2.
  auto passphrase = resolve_passphrase(wifi_command->parsed()     ? wifi_passphrase
                                       : public_command->parsed() ? public_passphrase
                                                                  : server_passphrase);
  if (!passphrase) {
    std::cerr << "quillonex_cli: " << passphrase.error() << "\n";
    return 2;
  }

  if (discover_command->parsed()) {
    settings.mode = CliMode::Discover;
    // Counting occurrences tells an explicit "--seconds 0" from no option at all; only the latter
    // becomes 3. The option belongs to app even when typed after the subcommand. The request stays
    // at its default, since mode alone selects a listing.
    if (app.get_option("--seconds")->count() == 0) settings.seconds = 3;
  } else if (usb_list_command->parsed()) {
    settings.mode = CliMode::UsbList;
  } else if (usb_command->parsed()) {
    // One --port value serves both ends of the forwarding, so "--port 9000" sets local_port and
    // phone_port to 9000.
    usb.local_port = usb_port;
    usb.phone_port = usb_port;
    settings.request.kind = std::move(usb);
  } else if (wifi_command->parsed()) {
    wifi.address = with_port(wifi.address, wifi_port);
    wifi.wants_encryption = !wifi_no_e2ee;
    wifi.passphrase = std::move(*passphrase);
    settings.request.kind = std::move(wifi);
  } else if (test_camera_command->parsed()) {
    settings.request.kind = desktop::TestCameraConnect{};
  } else if (public_command->parsed()) {
    relay.passphrase = std::move(*passphrase);
    settings.request.kind = std::move(relay);
  } else if (browser_command->parsed()) {
    settings.request.kind = browser;
  } else {
    // Only "server" can reach this branch. Like the other connecting branches it leaves mode at
    // its default, Session.
    server.wants_encryption = !server_no_e2ee;
    server.passphrase = std::move(*passphrase);
    settings.request.kind = std::move(server);
  }
  // Only test-camera has a frame rate option; the other subcommands ask for 30.
  settings.request.options.requested_fps = test_camera_command->parsed() ? test_camera_fps : 30;
  settings.request.options.stream_video = !no_video;
  settings.request.options.stream_audio = !no_audio;
  settings.request.reconnect = reconnect;
  settings.virtual_camera_output = !no_vcam;
  settings.system_camera = !no_pipewire;
  return settings;
}

}  // namespace quillonex::cli
