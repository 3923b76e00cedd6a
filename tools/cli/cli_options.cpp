#include "cli_options.h"

#include <iostream>

#include <CLI/CLI.hpp>

#include "passphrase_source.h"

namespace quillonex::cli {

std::string with_port(std::string address, std::uint16_t port) {
  const bool bracketed = !address.empty() && address.front() == '[';
  const bool has_port = bracketed ? address.find("]:") != std::string::npos : address.find(':') != std::string::npos;
  if (!has_port) address += ":" + std::to_string(port);
  return address;
}

namespace {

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
  app.require_subcommand(1);

  bool no_video = false, no_audio = false, no_vcam = false;
  app.add_flag("--no-video", no_video, "do not stream video");
  app.add_flag("--no-audio", no_audio, "do not stream the phone's microphone");
  app.add_flag("--no-vcam", no_vcam, "keep the virtual camera output off");
  app.add_option("--seconds", settings.seconds, "stop after this many seconds (default: until SIGINT/SIGTERM)")
      ->check(CLI::NonNegativeNumber);
  app.add_flag("--json", settings.json, "print one JSON object per line");
  app.add_option("--section", settings.frame_names.section, "shared frame section name")->capture_default_str();
  app.add_option("--event", settings.frame_names.event, "shared frame event name")->capture_default_str();

  desktop::WifiConnect wifi;
  bool wifi_no_e2ee = false;
  std::uint16_t wifi_port = 7878;
  auto* wifi_command = app.add_subcommand("wifi", "connect to the phone's address");
  wifi_command->add_option("address", wifi.address, "ADDRESS[:PORT] of the phone")->required();
  PassphraseSources wifi_passphrase;
  add_passphrase_options(*wifi_command, wifi_passphrase);
  wifi_command->add_flag("--no-e2ee", wifi_no_e2ee, "do not ask for end-to-end encryption");
  wifi_command->add_option("--port", wifi_port, "port when ADDRESS has none")->capture_default_str();

  desktop::WifiServerConnect server;
  bool server_no_e2ee = false;
  auto* server_command = app.add_subcommand("server", "wait for the phone to connect (Wi-Fi server mode)");
  server_command->add_option("--port", server.port, "port to listen on")->capture_default_str();
  PassphraseSources server_passphrase;
  add_passphrase_options(*server_command, server_passphrase);
  server_command->add_flag("--no-e2ee", server_no_e2ee, "do not ask for end-to-end encryption");

  app.footer(std::string("The passphrase may also come from the ") + kPassphraseEnvironmentVariable +
             " environment variable.");
  try {
    app.parse(argc, argv);
  } catch (const CLI::ParseError& error) {
    return app.exit(error);
  }
  auto passphrase = resolve_passphrase(wifi_command->parsed() ? wifi_passphrase : server_passphrase);
  if (!passphrase) {
    std::cerr << "quillonex_cli: " << passphrase.error() << "\n";
    return 2;
  }

  if (wifi_command->parsed()) {
    wifi.address = with_port(wifi.address, wifi_port);
    wifi.wants_encryption = !wifi_no_e2ee;
    wifi.passphrase = std::move(*passphrase);
    settings.request.kind = std::move(wifi);
  } else {
    server.wants_encryption = !server_no_e2ee;
    server.passphrase = std::move(*passphrase);
    settings.request.kind = std::move(server);
  }
  settings.request.options.requested_fps = 30;
  settings.request.options.stream_video = !no_video;
  settings.request.options.stream_audio = !no_audio;
  settings.virtual_camera_output = !no_vcam;
  return settings;
}

}  // namespace quillonex::cli
