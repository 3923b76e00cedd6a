// decode_frame over arbitrary bytes: either a frame whose payload lies
// inside the input and re-encodes to the same bytes, or one of the errors.
#include <cstdlib>
#include <cstring>

#include "protocol/frame.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace quillonex;
  const std::span<const std::uint8_t> input(data, size);
  auto frame = decode_frame(input);
  if (!frame) return 0;
  const ByteVector encoded = encode_frame(*frame);
  if (encoded.size() > size || encoded.size() != kFrameHeaderSize + frame->payload_length()) std::abort();
  // Everything but ignored trailing bytes reads back identically.
  if (std::memcmp(encoded.data(), data, encoded.size()) != 0) std::abort();
  return 0;
}
