// On Windows the chain's platform decoders are Media Foundation's transforms,
// then libavcodec for what they cannot decode (HEVC without the system's
// extension installed).
#include "desktop/decode/ffmpeg_decoder.h"
#include "desktop/decode/mf/mf_decoders.h"
#include "desktop/decode/ordered_platform_decoders.h"
#include "platform/log.h"

namespace quillonex::desktop {

std::shared_ptr<PlatformDecoders> system_platform_decoders() {
  static const auto decoders = std::make_shared<OrderedPlatformDecoders>(std::vector<std::shared_ptr<PlatformDecoders>>{
      std::make_shared<mf::MfDecoders>(
          [](std::string_view line) { log::get("quillonex_desktop")->debug("{}", line); }),
      std::make_shared<FfmpegDecoders>()});
  return decoders;
}

}  // namespace quillonex::desktop
