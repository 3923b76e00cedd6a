/*
 * Sends the calls for each codec to the one decoder set chosen for it. Labels, probe results and
 * new decoders are all taken from the same remembered choice, so they cannot disagree. The parser
 * at the end turns a user's text into positions that say in which order the sets should be tried.
 */
#include "desktop/decode/ordered_platform_decoders.h"

#include <algorithm>

#include "desktop/decode/video_decoder.h"

namespace quillonex::desktop {

namespace {
constexpr PlatformDecoderLabels kNoPlatformLabels{kOpenH264Label, kOpenH264Label, "", "no platform decoder in use"};
}  // namespace

OrderedPlatformDecoders::OrderedPlatformDecoders(std::vector<std::shared_ptr<PlatformDecoders>> in_order)
    : in_order_(std::move(in_order)) {}

OrderedPlatformDecoders::Choice OrderedPlatformDecoders::choice(VideoCodec codec) const {
  // Held while probing, so a second thread waits for the first one's result. The mutex is not
  // recursive: a set's probe must not call back into this object.
  std::lock_guard<std::mutex> hold(lock_);
  std::optional<Choice>& chosen = codec == VideoCodec::Hevc ? hevc_ : h264_;
  if (!chosen) {
    // Stands when no probe succeeds. With an empty list the pointer is null, so labels() and
    // create() test for that before they use it.
    chosen = Choice{in_order_.empty() ? nullptr : in_order_.front().get(), DecoderProbe{}};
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
  if (in_order_.empty()) return kNoPlatformLabels;
  const PlatformDecoderLabels h264 = choice(VideoCodec::H264).decoders->labels();
  const PlatformDecoderLabels hevc = choice(VideoCodec::Hevc).decoders->labels();
  return PlatformDecoderLabels{in_order_.front()->labels().initial, h264.h264, hevc.hevc, h264.h264_failure_warning};
}

DecoderProbe OrderedPlatformDecoders::probe(VideoCodec codec) { return choice(codec).probe; }

Result<std::unique_ptr<PlatformDecoder>, PlatformDecodeError> OrderedPlatformDecoders::create(VideoCodec codec) {
  if (in_order_.empty()) return unexpected(PlatformDecodeError{"no platform decoder in use"});
  return choice(codec).decoders->create(codec);
}

std::optional<std::vector<std::size_t>> decoder_order(std::string_view text, std::span<const std::string_view> names) {
  std::vector<std::size_t> order;
  if (text == "none") return order;
  while (true) {
    const std::size_t comma = text.find(',');
    // Without a comma this takes the whole rest. An empty text or a trailing comma yields an empty
    // name, which is refused unless names contains one.
    const std::string_view name = text.substr(0, comma);
    const auto found = std::find(names.begin(), names.end(), name);
    if (found == names.end()) return std::nullopt;
    const auto position = static_cast<std::size_t>(found - names.begin());
    if (std::find(order.begin(), order.end(), position) != order.end()) return std::nullopt;
    // With names {"mf", "ffmpeg"}, "ffmpeg,mf" gives {1, 0}.
    order.push_back(position);
    if (comma == std::string_view::npos) return order;
    text.remove_prefix(comma + 1);
  }
}

}  // namespace quillonex::desktop
