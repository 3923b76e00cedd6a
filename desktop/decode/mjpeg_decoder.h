// MjpegDecoder: turns one complete JPEG image (an MJPEG video payload) into
// an RGBA picture with libjpeg-turbo. The picture's buffer is its own (not
// from the chain's pool). Images whose header announces a side larger than
// kMaxPictureDimension are refused before their pixels are allocated;
// undecodable, truncated or corrupt data yields nothing.
//
// One per decoder chain (the TurboJPEG handle is created on first use), used
// by the session task only.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <span>

#include "desktop/decode/decoded_frame.h"

namespace quillonex::desktop {

class MjpegDecoder {
 public:
  MjpegDecoder();
  ~MjpegDecoder();
  MjpegDecoder(const MjpegDecoder&) = delete;
  MjpegDecoder& operator=(const MjpegDecoder&) = delete;

  std::optional<DecodedFrame> decode(std::span<const std::uint8_t> jpeg);

 private:
  void* handle_ = nullptr;  // tjhandle, created on first use
};

}  // namespace quillonex::desktop
