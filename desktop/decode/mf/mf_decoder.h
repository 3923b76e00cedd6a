// MfDecoder: one H.264 or HEVC stream decoded by a Media Foundation
// transform, driven synchronously in low-latency mode; its NV12 output is
// converted to RGBA pictures with the platform formula (yuv_to_rgba.h).
//
// The transform is the only thing the decoder talks to (besides Media
// Foundation's sample and buffer objects), so any IMFTransform can drive it:
// the system's decoders, or a test's own transform.
//
// Per payload: the parameter sets it carries are noted (they give the visible
// size when the transform gives no display aperture); the payload is copied
// into the reused input sample and given to the transform; a transform that
// will not take it yet is drained and asked again, any other refusal is
// retried once after a flush, and only a second refusal is an error. Then at
// most 8 outputs are taken, each converted into the same picture buffer when
// render is set, and the last picture is returned. An output type the
// transform can no longer agree on (no NV12, or NV12 refused) is an error, so
// that the chain can fall back instead of waiting for pictures forever.
//
// Owned by one decoder chain and used by its session task only; dropping it
// releases the transform and the cached samples without further messages.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string_view>

#include "desktop/decode/decoder_stream_limits.h"
#include "desktop/decode/mf/com_ptr.h"
#include "desktop/decode/mf/media_sample.h"
#include "desktop/decode/mf/mf_headers.h"
#include "desktop/decode/mf/nv12_output.h"
#include "desktop/decode/platform_decoder.h"

namespace quillonex::desktop::mf {

// Where the decoder writes its debug lines (input refusals).
using DebugLog = std::function<void(std::string_view line)>;

inline constexpr int kMaxOutputsPerDrain = 8;

class MfDecoder final : public PlatformDecoder {
 public:
  // Configures `transform` for `codec` (low latency, one worker thread, the
  // compressed input type) and negotiates its NV12 output. Fails when the
  // input type is refused or the transform offers output types none of which
  // is NV12; a transform that offers none yet is taken (it announces them
  // with a stream change).
  static Result<std::unique_ptr<MfDecoder>, PlatformDecodeError> configure(ComPtr<IMFTransform> transform,
                                                                          VideoCodec codec, DebugLog debug_log);

  Result<std::optional<DecodedFrame>, PlatformDecodeError> decode(std::span<const std::uint8_t> payload, bool render,
                                                                 const std::shared_ptr<FramePool>& pool) override;

 private:
  MfDecoder(ComPtr<IMFTransform> transform, VideoCodec codec, DebugLog debug_log);

  struct DrainError {
    PlatformDecodeError error;
    bool output_type_lost = false;  // renegotiation failed, as opposed to an output sample that could not be made
  };
  using Drained = Result<std::optional<DecodedFrame>, DrainError>;

  void start_streaming();
  Status<PlatformDecodeError> feed(std::span<const std::uint8_t> payload);
  Status<PlatformDecodeError> recover_input(HRESULT refusal);
  // Takes up to kMaxOutputsPerDrain outputs; converts them only when `render` is set (then `pool` is given).
  Drained drain(bool render, const std::shared_ptr<FramePool>& pool);
  // Sets the transform's new NV12 output type: true when set, false when the
  // transform offers no types yet, an error when none of them will do.
  Result<bool, DrainError> renegotiate();
  Result<IMFSample*, DrainError> output_sample_to_offer();
  void convert_output(IMFSample& sample, std::optional<DecodedFrame>& picture, const std::shared_ptr<FramePool>& pool);

  ComPtr<IMFTransform> transform_;
  VideoCodec codec_;
  DebugLog debug_log_;
  Nv12Geometry geometry_;
  bool streaming_ = false;  // the begin-streaming messages have been sent
  std::optional<CodedPictureSize> stream_visible_size_;
  ReusableSample input_;
  ReusableSample output_;
};

}  // namespace quillonex::desktop::mf
