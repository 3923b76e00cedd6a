// On Linux the chain's platform decoder is libavcodec (VAAPI when present).
#include "desktop/decode/ffmpeg_decoder.h"

namespace quillonex::desktop {

std::shared_ptr<PlatformDecoders> system_platform_decoders() {
  static const auto decoders = std::make_shared<FfmpegDecoders>();
  return decoders;
}

}  // namespace quillonex::desktop
