// The server's WebSocket frame reader over arbitrary bytes, the way the
// connection applies it: header after header (masked, as from a client),
// payloads unmasked, control frames checked, data frames assembled into
// messages within the bound, and each binary message read as one stream
// frame. Every path ends in a message, a refusal or the end of the input;
// nothing reads beyond what arrived. (The reading coroutine itself needs a
// newer clang than the fuzz build has; these are the rules it follows.)
#include <cstdlib>

#include "transport/websocket_message.h"

namespace {

constexpr std::size_t kMaxMessage = 64 * 1024;

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace quillonex;
  std::span<const std::uint8_t> input(data, size);
  WsMessageAssembler assembler(kMaxMessage);
  while (input.size() >= 2) {
    const std::size_t header_size = ws_header_size(input[0], input[1]);
    if (header_size > kWsMaxHeaderSize) std::abort();
    if (input.size() < header_size) return 0;
    auto header = parse_ws_frame_header(input.first(header_size), true);
    if (!header) return 0;
    if (!header->mask || header->header_size != header_size) std::abort();
    input = input.subspan(header_size);
    const bool control = static_cast<std::uint8_t>(header->opcode) >= 0x8;
    if (control && header->payload_length > kWsMaxControlPayload) std::abort();
    if (!control) {
      if (assembler.begin_frame(*header)) return 0;  // refused: the connection closes
      if (assembler.data().size() + header->payload_length > kMaxMessage) std::abort();
    }
    if (header->payload_length > input.size()) return 0;  // the rest never arrived
    const std::size_t length = static_cast<std::size_t>(header->payload_length);
    ByteVector payload(input.begin(), input.begin() + static_cast<std::ptrdiff_t>(length));
    input = input.subspan(length);
    apply_ws_mask(payload, *header->mask);
    if (control) {
      if (header->opcode == WsOpcode::Close) {
        const std::uint16_t echo = ws_close_echo_code(payload);
        if (echo == 1005 || echo == 1006 || echo == 1015) std::abort();
        return 0;
      }
      continue;
    }
    ByteVector& message = assembler.data();
    message.insert(message.end(), payload.begin(), payload.end());
    if (auto whole = assembler.end_frame(*header)) {
      if (whole->data.size() > kMaxMessage) std::abort();
      auto frame = stream_frame_of_message(*whole);
      if (frame && frame->payload.size() + kFrameHeaderSize != whole->data.size()) std::abort();
    }
  }
  return 0;
}
