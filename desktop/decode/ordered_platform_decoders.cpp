#include "desktop/decode/ordered_platform_decoders.h"

namespace quillonex::desktop {

OrderedPlatformDecoders::OrderedPlatformDecoders(std::vector<std::shared_ptr<PlatformDecoders>> in_order)
    : in_order_(std::move(in_order)) {}

OrderedPlatformDecoders::Choice OrderedPlatformDecoders::choice(VideoCodec codec) const {
  std::lock_guard<std::mutex> hold(lock_);
  std::optional<Choice>& chosen = codec == VideoCodec::Hevc ? hevc_ : h264_;
  if (!chosen) {
    chosen = Choice{in_order_.front().get(), DecoderProbe{}};
    for (const auto& decoders : in_order_) {
      const DecoderProbe probe = decoders->probe(codec);
      if (probe.available) {
        chosen = Choice{decoders.get(), probe};
        break;
      }
    }
  }
  return *chosen;
}

PlatformDecoderLabels OrderedPlatformDecoders::labels() const {
  const PlatformDecoderLabels h264 = choice(VideoCodec::H264).decoders->labels();
  const PlatformDecoderLabels hevc = choice(VideoCodec::Hevc).decoders->labels();
  return PlatformDecoderLabels{in_order_.front()->labels().initial, h264.h264, hevc.hevc, h264.h264_failure_warning};
}

DecoderProbe OrderedPlatformDecoders::probe(VideoCodec codec) { return choice(codec).probe; }

Result<std::unique_ptr<PlatformDecoder>, PlatformDecodeError> OrderedPlatformDecoders::create(VideoCodec codec) {
  return choice(codec).decoders->create(codec);
}

}  // namespace quillonex::desktop
