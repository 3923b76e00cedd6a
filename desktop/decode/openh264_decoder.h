// OpenH264Decoder: the software H.264 decoder the chain falls back to when
// the platform decoder is missing or fails. One per decoder chain, created
// at most once, used by the session task only; dropping it uninitialises and
// destroys the OpenH264 instance.
//
// Decoding is "no delay": each access unit is reconstructed as soon as it is
// complete, and when OpenH264 still holds a picture back for reordering it is
// flushed once, so one picture in gives one picture out.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>

#include "desktop/decode/decoded_frame.h"
#include "desktop/decode/frame_pool.h"
#include "base/result.h"

class ISVCDecoder;

namespace quillonex::desktop {

class OpenH264Decoder {
 public:
  // A decoder set up with default parameters, quiet tracing, no worker threads
  // and no error concealment; an error text when any step fails.
  static Result<std::unique_ptr<OpenH264Decoder>, std::string> create();
  ~OpenH264Decoder();
  OpenH264Decoder(const OpenH264Decoder&) = delete;
  OpenH264Decoder& operator=(const OpenH264Decoder&) = delete;

  // Decodes one access unit (Annex B). Returns the picture, converted into a
  // pool buffer, when one results and `render` is set; nothing when no
  // picture came out (or render is off); an error text when OpenH264 reports
  // the payload broken or undecodable (missing references or parameter sets).
  Result<std::optional<DecodedFrame>, std::string> decode(std::span<const std::uint8_t> payload, bool render,
                                                          const std::shared_ptr<FramePool>& pool);

 private:
  explicit OpenH264Decoder(ISVCDecoder* decoder) : decoder_(decoder) {}
  ISVCDecoder* decoder_;
};

}  // namespace quillonex::desktop
