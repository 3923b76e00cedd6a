// The relay message reader over arbitrary bytes: a message or an error,
// never a crash or hang; a message it accepts reads back the same from its
// own writer.
#include <cstdlib>

#include "protocol/relay_message.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace quillonex;
  auto message = parse_relay_message(std::span<const std::uint8_t>(data, size));
  if (!message) return 0;
  const StreamFrame frame = relay_control_frame(*message, 0);
  auto again = parse_relay_message(frame.payload);
  // Texts with invalid UTF-8 are written with replacement characters, so the
  // written text, not the message, is what must survive a second pass.
  if (!again) std::abort();
  if (relay_message_text(*again) != frame.payload.text()) std::abort();
  return 0;
}
