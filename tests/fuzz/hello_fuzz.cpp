// The JSON record readers of the opening exchange over arbitrary bytes:
// they must return a record or an error, never crash or hang, and a record
// they accept must survive its own writer.
#include <cstdlib>

#include "protocol/hello.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace quillonex;
  const std::span<const std::uint8_t> input(data, size);
  if (auto hello = parse_hello(input)) {
    auto frame = hello_frame(PacketType::Hello, *hello, 0);
    if (frame) {
      auto again = parse_hello(frame->payload);
      if (!again || again->client_name != hello->client_name || again->supports_e2ee != hello->supports_e2ee) {
        std::abort();
      }
    }
  }
  if (auto telemetry = parse_telemetry(input)) {
    auto frame = json_frame(PacketType::Telemetry, 0, telemetry_to_json(*telemetry));
    if (frame && !parse_telemetry(frame->payload)) std::abort();
  }
  return 0;
}
