// The platform decoder: the operating system's low-latency H.264 / HEVC
// decoder, preferred by the decoder chain over software decoding. On Linux it
// is FFmpeg's libavcodec (VAAPI when a device is present, else software); on
// Windows a Media Foundation transform sits behind the same interface.
//
// A PlatformDecoders object is created once per process (the window probes it
// at start-up; each session's chain creates its decoders through it) and may
// be used from any thread. A PlatformDecoder is owned by one decoder chain and
// used by that chain's session task only; dropping it releases everything it
// holds.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "desktop/decode/decoded_frame.h"
#include "desktop/decode/frame_pool.h"
#include "desktop/decode/yuv_frame.h"
#include "protocol/media_payload.h"
#include "base/result.h"

namespace quillonex::desktop {

struct PlatformDecodeError {
  std::string message;
};

// The texts the decoder chain shows while this platform's decoder is in use,
// and the warning it logs when the H.264 path fails.
struct PlatformDecoderLabels {
  std::string_view initial;  // a new chain, before any picture
  std::string_view h264;
  std::string_view hevc;
  std::string_view h264_failure_warning;
};

struct DecoderProbe {
  bool available = false;
  bool hardware = false;
};

class PlatformDecoder {
 public:
  virtual ~PlatformDecoder() = default;
  // Feeds one access unit (Annex B). Returns the last picture it produced,
  // converted into a buffer from `pool` when `render` is set; nothing when no
  // picture came out or render is off; an error when the decoder could not
  // take the payload even after recovering (the chain then stops using it).
  virtual Result<std::optional<DecodedFrame>, PlatformDecodeError> decode(std::span<const std::uint8_t> payload,
                                                                         bool render,
                                                                         const std::shared_ptr<FramePool>& pool) = 0;

  // Whether decode_planes is available. A decoder that can hand out its
  // pictures as 4:2:0 planes lets the receive path convert them straight into
  // their final place; one that cannot keeps the default and is only asked
  // for RGBA pictures through decode().
  virtual bool hands_out_planes() const { return false; }
  // Like decode(), except that the picture comes out unconverted, keeping
  // the decoder's plane memory alive until it is dropped. Only called when
  // hands_out_planes() is true.
  virtual Result<std::optional<YuvFrame>, PlatformDecodeError> decode_planes(std::span<const std::uint8_t> payload,
                                                                            bool render) {
    (void)payload;
    (void)render;
    return unexpected(PlatformDecodeError{"this decoder hands out RGBA pictures only"});
  }
};

class PlatformDecoders {
 public:
  virtual ~PlatformDecoders() = default;
  virtual PlatformDecoderLabels labels() const = 0;
  // Whether `codec` (H.264 or HEVC) can be decoded here, and in hardware.
  virtual DecoderProbe probe(VideoCodec codec) = 0;
  // A decoder for `codec` (H.264 or HEVC).
  virtual Result<std::unique_ptr<PlatformDecoder>, PlatformDecodeError> create(VideoCodec codec) = 0;
};

// This platform's decoders (one shared instance per process).
std::shared_ptr<PlatformDecoders> system_platform_decoders();

}  // namespace quillonex::desktop
