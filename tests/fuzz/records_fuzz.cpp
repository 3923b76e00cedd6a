// Feeds arbitrary bytes to the readers of phone-supplied payloads: the
// Capabilities record, a camera state record and the raw RGBA picture header.
// Beyond not crashing, a record that reads must be writable, and what is
// written must read back as the same record.
#include <cstdlib>

#include "protocol/capabilities.h"
#include "protocol/media_payload.h"

using namespace quillonex;

namespace {

void check_capabilities(std::span<const std::uint8_t> input) {
  const auto caps = parse_capabilities(input);
  if (!caps) return;
  const auto frame = capabilities_frame(*caps, 0);
  if (!frame) std::abort();
  const auto reread = parse_capabilities(frame->payload);
  if (!reread || !(*reread == *caps)) std::abort();
}

void check_camera_state(std::span<const std::uint8_t> input) {
  const auto state = parse_camera_state(input);
  if (!state) return;
  const auto json = camera_state_to_json(*state);
  if (!json) std::abort();
  const auto reread = parse_camera_state(SharedBytes::copy_of(json->dump()));
  if (!reread || !(*reread == *state)) std::abort();
}

void check_raw_rgba(std::span<const std::uint8_t> input) {
  const auto picture = read_raw_rgba(input);
  if (!picture) return;
  if (picture->width == 0 || picture->height == 0 || picture->width > kMaxPictureDimension ||
      picture->height > kMaxPictureDimension ||
      picture->pixels.size() != std::size_t{picture->width} * picture->height * 4 ||
      picture->pixels.data() != input.data() + kRawRgbaHeaderSize) {
    std::abort();
  }
  // Touch both ends of the view so the sanitizer sees any overrun.
  volatile std::uint8_t sink = picture->pixels.front();
  sink = picture->pixels.back();
  (void)sink;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::span<const std::uint8_t> input(data, size);
  check_capabilities(input);
  check_camera_state(input);
  check_raw_rgba(input);
  return 0;
}
