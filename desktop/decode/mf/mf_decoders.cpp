/*
 * Builds a decoder in two steps, activating a transform and then configuring it, and passes on the
 * error of whichever step fails.
 */
#include "desktop/decode/mf/mf_decoders.h"

#include "desktop/decode/mf/mf_transforms.h"

namespace quillonex::desktop::mf {

DecoderProbe MfDecoders::probe(VideoCodec codec) { return probe_transforms(codec); }

Result<std::unique_ptr<PlatformDecoder>, PlatformDecodeError> MfDecoders::create(VideoCodec codec) {
  auto transform = activate_decoder_transform(codec);
  if (!transform) return unexpected(std::move(transform.error()));
  // The log callback is copied, so each decoder created has its own.
  auto decoder = MfDecoder::configure(std::move(*transform), codec, debug_log_);
  if (!decoder) return unexpected(std::move(decoder.error()));
  return std::unique_ptr<PlatformDecoder>(std::move(*decoder));
}

}  // namespace quillonex::desktop::mf
