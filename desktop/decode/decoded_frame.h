// DecodedFrame: one decoded picture on its way from the decoder chain to the
// publisher, the preview and snapshots. RGBA, 8 bits per channel, rows top to
// bottom, no padding (width * height * 4 bytes).
//
// Ownership: the frame owns its pixel buffer. A frame that came from a
// FramePool keeps a shared reference to that pool and hands its buffer back
// when it is destroyed, so steady streaming reuses one large buffer instead of
// allocating per picture. Move-only; it may be dropped on any thread (the
// window thread drops preview frames), which the pool's lock allows.
#pragma once

#include <cstdint>
#include <memory>
#include <string_view>

#include "base/bytes.h"

namespace quillonex::desktop {

class FramePool;

class DecodedFrame {
 public:
  DecodedFrame() = default;
  DecodedFrame(ByteVector pixels, std::uint32_t width, std::uint32_t height,
               std::shared_ptr<FramePool> pool = nullptr, std::string_view decoder_label = {});
  ~DecodedFrame();
  DecodedFrame(DecodedFrame&& other) noexcept = default;
  DecodedFrame& operator=(DecodedFrame&& other) noexcept;
  DecodedFrame(const DecodedFrame&) = delete;
  DecodedFrame& operator=(const DecodedFrame&) = delete;

  ByteVector pixels;
  // Name of the decoder that produced the picture; always a static text.
  std::string_view decoder_label;
  // Where `pixels` goes back when the frame is dropped; none: it is freed.
  std::shared_ptr<FramePool> pool;
  std::uint32_t width = 0;
  std::uint32_t height = 0;

 private:
  void return_pixels();
};

}  // namespace quillonex::desktop
