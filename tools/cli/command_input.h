// Camera commands typed (or piped) into the headless front end: with
// --commands-stdin each line of standard input is one command in its wire
// form ({"cmd":"set_bitrate","bitrate_kbps":2000}), handed to the session as
// the window's controls would. A reader thread blocks on standard input for
// the life of the process (it is detached: a read cannot be cancelled
// portably); the main loop takes what arrived with take(). Unreadable lines
// are reported on standard error and skipped.
#pragma once

#include <memory>
#include <mutex>
#include <vector>

#include "protocol/camera_command.h"

namespace quillonex::cli {

class CommandInput {
 public:
  // Starts the reader thread.
  static std::shared_ptr<CommandInput> start_reading_stdin();

  // The commands read since the last call, in order.
  std::vector<CameraCommand> take();

 private:
  void add(CameraCommand command);

  std::mutex mutex_;
  std::vector<CameraCommand> arrived_;
};

}  // namespace quillonex::cli
