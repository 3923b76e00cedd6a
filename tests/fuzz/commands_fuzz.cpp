// Feeds arbitrary bytes to the camera command reader. A command that reads
// must write, and its written text must read back as the same command and
// write again to the same text.
#include <cstdlib>

#include "protocol/camera_command.h"

using namespace quillonex;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const auto command = parse_command(std::span<const std::uint8_t>(data, size));
  if (!command) return 0;
  const auto text = command_json_text(*command);
  if (!text) std::abort();
  const auto reread = parse_command(SharedBytes::copy_of(*text));
  if (!reread || !(*reread == *command)) std::abort();
  const auto rewritten = command_json_text(*reread);
  if (!rewritten || *rewritten != *text) std::abort();
  return 0;
}
