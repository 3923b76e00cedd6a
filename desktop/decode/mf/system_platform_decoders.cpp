// On Windows the chain's platform decoders are Media Foundation's transforms,
// then libavcodec for what they cannot decode (HEVC without the system's
// extension installed). QUILLONEX_DECODERS changes that order for a user
// whose transforms misbehave, and for measurements: "ffmpeg,mf", "mf",
// "ffmpeg", or "none" (H.264 through OpenH264 only).
#include <cstdlib>

#include "desktop/decode/ffmpeg_decoder.h"
#include "desktop/decode/mf/mf_decoders.h"
#include "desktop/decode/ordered_platform_decoders.h"
#include "platform/log.h"

namespace quillonex::desktop {
namespace {

constexpr char kDecoderOrderVariable[] = "QUILLONEX_DECODERS";
constexpr std::string_view kDecoderNames[] = {"mf", "ffmpeg"};

std::shared_ptr<PlatformDecoders> decoders_named(std::size_t position) {
  if (position == 0) {
    return std::make_shared<mf::MfDecoders>(
        [](std::string_view line) { log::get("quillonex_desktop")->debug("{}", line); });
  }
  return std::make_shared<FfmpegDecoders>();
}

std::vector<std::size_t> chosen_order() {
  const char* text = std::getenv(kDecoderOrderVariable);
  if (text == nullptr) return {0, 1};
  auto order = decoder_order(text, kDecoderNames);
  if (!order) {
    log::get("quillonex_desktop")
        ->warn("{}=\"{}\" is not a list of mf and ffmpeg, nor none; using mf,ffmpeg", kDecoderOrderVariable, text);
    return {0, 1};
  }
  return *order;
}

}  // namespace

std::shared_ptr<PlatformDecoders> system_platform_decoders() {
  static const auto decoders = [] {
    std::vector<std::shared_ptr<PlatformDecoders>> in_order;
    for (std::size_t position : chosen_order()) in_order.push_back(decoders_named(position));
    return std::make_shared<OrderedPlatformDecoders>(std::move(in_order));
  }();
  return decoders;
}

}  // namespace quillonex::desktop
