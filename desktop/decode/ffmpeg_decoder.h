// The Linux platform decoder: FFmpeg's libavcodec decoding H.264 and HEVC in
// low-latency mode (no frame delay and slice threads only, so one picture
// comes out per picture in), through VAAPI when a device is present and in software
// otherwise. Pictures are handed out as their 4:2:0 planes (a reference on
// libavcodec's buffer, so no copy), or converted to RGBA with the integer
// BT.601 formula (yuv_to_rgba.h) into a buffer from the chain's pool.
//
// Recovery mirrors what the chain expects of any platform decoder: a payload
// the decoder will not take yet is retried after draining its outputs; any
// other refusal is retried once after a flush; only a second refusal is an
// error. At most 8 pictures are taken out per payload; only the last is
// returned (and converted).
#pragma once

#include <memory>

#include "desktop/decode/platform_decoder.h"

namespace quillonex::desktop {

// Labels shown while libavcodec decodes.
inline constexpr PlatformDecoderLabels kFfmpegLabels{"FFmpeg Low-Latency", "FFmpeg Low-Latency (H.264)",
                                                    "FFmpeg Low-Latency (HEVC)",
                                                    "FFmpeg H.264 decoder failed; falling back to OpenH264"};

class FfmpegDecoders final : public PlatformDecoders {
 public:
  FfmpegDecoders();
  PlatformDecoderLabels labels() const override { return kFfmpegLabels; }
  DecoderProbe probe(VideoCodec codec) override;
  Result<std::unique_ptr<PlatformDecoder>, PlatformDecodeError> create(VideoCodec codec) override;
};

}  // namespace quillonex::desktop
