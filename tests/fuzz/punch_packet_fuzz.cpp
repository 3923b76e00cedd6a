// The punch datagram reader over arbitrary bytes (anyone on the internet can
// send one to the desktop's or the relay's UDP port): a packet or an error,
// never a crash or hang; an accepted packet survives its own writer.
#include <cstdlib>

#include "protocol/relay_message.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace quillonex;
  auto packet = parse_punch_packet(std::span<const std::uint8_t>(data, size));
  if (!packet) return 0;
  const std::string text = punch_packet_text(*packet);
  auto again = parse_punch_packet(std::span<const std::uint8_t>(reinterpret_cast<const std::uint8_t*>(text.data()), text.size()));
  if (!again || again->probe_id != packet->probe_id || again->role != packet->role) std::abort();
  return 0;
}
