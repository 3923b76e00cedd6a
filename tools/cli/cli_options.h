// The headless front end's command line, turned into a connect request and
// the settings of the run:
//
//   quillonex_cli wifi ADDRESS[:PORT] [PASSPHRASE] [--no-e2ee]
//   quillonex_cli server [--port P] [PASSPHRASE] [--no-e2ee]
//   PASSPHRASE: --passphrase P | --passphrase-file PATH | --passphrase-stdin
//               (else $QUILLONEX_PASSPHRASE; see passphrase_source.h)
//   common: --no-video --no-audio --no-vcam --seconds N --json
//           --section NAME --event NAME (shared frame names, for tests)
#pragma once

#include <optional>
#include <string>
#include <variant>

#include "desktop/session/connect_request.h"
#include "desktop/publish/frame_publisher.h"

namespace quillonex::cli {

struct CliSettings {
  desktop::ConnectRequest request;
  bool virtual_camera_output = true;
  double seconds = 0;  // 0: until stopped
  bool json = false;
  desktop::SharedFrameNames frame_names;
};

// The settings, or the exit code CLI11 chose (help, usage error) with its
// text already printed.
std::variant<CliSettings, int> parse_command_line(int argc, char** argv);

// "ADDRESS" gets ":7878" (or the given port) when it holds no colon; IPv6
// addresses are written in brackets ("[::1]:7878").
std::string with_port(std::string address, std::uint16_t port);

}  // namespace quillonex::cli
