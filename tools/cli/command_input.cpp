/*
 * Carries camera commands from standard input to the main loop: a detached thread parses lines and
 * queues them with add, and take empties the queue under the same mutex.
 */
#include "command_input.h"

#include <iostream>
#include <string>
#include <thread>
#include <utility>

namespace quillonex::cli {

std::shared_ptr<CommandInput> CommandInput::start_reading_stdin() {
  auto input = std::make_shared<CommandInput>();
  // The thread shares the queue, so it may outlive the main loop safely.
  std::thread([input] {
    std::string line;
    while (std::getline(std::cin, line)) {
      // Also skips the lone "\r" that an empty CRLF line leaves behind.
      if (line.find_first_not_of(" \t\r") == std::string::npos) continue;
      const auto* bytes = reinterpret_cast<const std::uint8_t*>(line.data());
      auto command = parse_command({bytes, line.size()});
      if (!command) {
        std::cerr << "ignored command line: " << command.error() << "\n";
        continue;
      }
      input->add(std::move(*command));
    }
  }).detach();
  return input;
}

std::vector<CameraCommand> CommandInput::take() {
  const std::lock_guard lock(mutex_);
  // Handing over and emptying happen under one lock, so no command is lost or returned twice.
  return std::exchange(arrived_, {});
}

void CommandInput::add(CameraCommand command) {
  const std::lock_guard lock(mutex_);
  arrived_.push_back(std::move(command));
}

}  // namespace quillonex::cli
