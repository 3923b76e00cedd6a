// The Windows platform decoders: Media Foundation transforms for H.264 and
// HEVC (mf_decoder.h), with the labels the window shows while they decode.
//
// One instance per process (system_platform_decoders); probe and create may
// be called from any thread.
#pragma once

#include "desktop/decode/mf/mf_decoder.h"
#include "desktop/decode/platform_decoder.h"

namespace quillonex::desktop::mf {

inline constexpr PlatformDecoderLabels kMediaFoundationLabels{
    "MF Low-Latency", "MF Low-Latency (H.264)", "MF Low-Latency (HEVC)",
    "MediaFoundation H.264 MFT failed; falling back to OpenH264"};

class MfDecoders final : public PlatformDecoders {
 public:
  explicit MfDecoders(DebugLog debug_log) : debug_log_(std::move(debug_log)) {}
  PlatformDecoderLabels labels() const override { return kMediaFoundationLabels; }
  DecoderProbe probe(VideoCodec codec) override;
  Result<std::unique_ptr<PlatformDecoder>, PlatformDecodeError> create(VideoCodec codec) override;

 private:
  DebugLog debug_log_;
};

}  // namespace quillonex::desktop::mf
