/*
 * Checks that an ordered list of decoder sets sends H.264 and HEVC independently to the first set
 * that has them, and that the user's text is turned into such an order. Fake sets with fixed probe
 * answers count how often they are probed and asked to create a decoder. The parameterised test
 * puts two fakes behind OrderedPlatformDecoders, then compares the labels, the capabilities and
 * the creation count of the set that should answer. Plain tests cover an empty list and the text
 * parser.
 */
#include "desktop/decode/ordered_platform_decoders.h"

#include <gtest/gtest.h>

#include "desktop/decode/video_decoder.h"

namespace quillonex::desktop {
namespace {

// A decoder set that can decode the codecs it is given and records what is
// asked of it; its decoders are never fed.
class FixedDecoders final : public PlatformDecoders {
 public:
  // One name fills all four labels, so any label read through the ordered list reveals which set
  // supplied it.
  FixedDecoders(std::string_view name, std::optional<DecoderProbe> h264, std::optional<DecoderProbe> hevc)
      : labels_{name, name, name, name}, h264_(h264), hevc_(hevc) {}
  int probes = 0;
  int creations = 0;

  PlatformDecoderLabels labels() const override { return labels_; }
  DecoderProbe probe(VideoCodec codec) override {
    ++probes;
    // A codec the set lacks gives a default probe, which the ordered list has to treat as not
    // available.
    return found(codec).value_or(DecoderProbe{});
  }
  Result<std::unique_ptr<PlatformDecoder>, PlatformDecodeError> create(VideoCodec codec) override {
    // Counted before the check, so a refused creation counts too; the case where nobody has HEVC
    // relies on this.
    ++creations;
    if (!found(codec)) return unexpected(PlatformDecodeError{std::string(labels_.initial) + " has none"});
    return std::unique_ptr<PlatformDecoder>(new Unused);
  }

 private:
  class Unused final : public PlatformDecoder {
    Result<std::optional<DecodedFrame>, PlatformDecodeError> decode(std::span<const std::uint8_t>, bool,
                                                                   const std::shared_ptr<FramePool>&) override {
      return std::optional<DecodedFrame>();
    }
  };
  std::optional<DecoderProbe> found(VideoCodec codec) const { return codec == VideoCodec::Hevc ? hevc_ : h264_; }

  PlatformDecoderLabels labels_;
  std::optional<DecoderProbe> h264_;
  std::optional<DecoderProbe> hevc_;
};

struct OrderCase {
  const char* name;
  std::optional<DecoderProbe> first_h264, first_hevc, second_h264, second_hevc;
  std::string_view h264_from, hevc_from;  // which set's label and decoders each codec gets
  DecoderCapabilities expected;
};

class OrderedDecoders : public ::testing::TestWithParam<OrderCase> {};

TEST_P(OrderedDecoders, EachCodecGoesToTheFirstSetThatHasIt) {
  const OrderCase& c = GetParam();
  // The test keeps its own pointers to read the counters while the ordered list uses the same
  // objects.
  auto first = std::make_shared<FixedDecoders>("first", c.first_h264, c.first_hevc);
  auto second = std::make_shared<FixedDecoders>("second", c.second_h264, c.second_hevc);
  OrderedPlatformDecoders ordered({first, second});

  const PlatformDecoderLabels labels = ordered.labels();
  // The initial label is the first set's even when that set can decode nothing and both codecs
  // come from the second.
  EXPECT_EQ(labels.initial, "first");
  EXPECT_EQ(labels.h264, c.h264_from);
  EXPECT_EQ(labels.h264_failure_warning, c.h264_from);
  EXPECT_EQ(labels.hevc, c.hevc_from);
  EXPECT_EQ(probe_decoder_capabilities(ordered), c.expected);

  for (VideoCodec codec : {VideoCodec::H264, VideoCodec::Hevc}) {
    const std::string_view from = codec == VideoCodec::H264 ? c.h264_from : c.hevc_from;
    FixedDecoders& chosen = from == "first" ? *first : *second;
    // Both codecs share one counter, so the check is relative: with both from the first set it
    // goes from 0 to 1, then to 2.
    const int before = chosen.creations;
    (void)ordered.create(codec);
    EXPECT_EQ(chosen.creations, before + 1) << "codec " << int(codec);
  }
  // Each set is probed at most once per codec, however often the chain asks.
  EXPECT_LE(first->probes, 2);
  EXPECT_LE(second->probes, 2);
}

constexpr DecoderProbe kSoftware{true, false};
constexpr DecoderProbe kHardware{true, true};

// H.264 and MJPEG are listed whatever the platform offers; only HEVC depends on it. The vectors
// compare element by element, so HEVC must stand between them.
DecoderCapabilities capabilities(bool hevc, bool h264_hardware, bool hevc_hardware) {
  DecoderCapabilities expected;
  expected.codecs = hevc ? std::vector<VideoCodec>{VideoCodec::H264, VideoCodec::Hevc, VideoCodec::Mjpeg}
                         : std::vector<VideoCodec>{VideoCodec::H264, VideoCodec::Mjpeg};
  expected.h264_hardware = h264_hardware;
  expected.hevc_hardware = hevc_hardware;
  expected.hevc_available = hevc;
  return expected;
}

// The hardware flags follow the set that was chosen. In the first case H.264 comes from the first
// set's hardware and HEVC from the second set's software, hence capabilities(true, true, false).
INSTANTIATE_TEST_SUITE_P(
    Cases, OrderedDecoders,
    ::testing::Values(
        // The usual Windows PC: H.264 transform in hardware, no HEVC extension.
        OrderCase{"hevc_from_the_second", kHardware, std::nullopt, kSoftware, kSoftware, "first", "second",
                  capabilities(true, true, false)},
        OrderCase{"both_from_the_first", kHardware, kHardware, kSoftware, kSoftware, "first", "first",
                  capabilities(true, true, true)},
        OrderCase{"first_has_nothing", std::nullopt, std::nullopt, kSoftware, kSoftware, "second", "second",
                  capabilities(true, false, false)},
        // Nobody has HEVC: the first set answers, and its create says why.
        OrderCase{"nobody_has_hevc", kSoftware, std::nullopt, kSoftware, std::nullopt, "first", "first",
                  capabilities(false, false, false)}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(OrderedDecoders, WithNoSetsOnlyTheSoftwareDecoderRemains) {
  OrderedPlatformDecoders none({});
  EXPECT_FALSE(none.probe(VideoCodec::H264).available);
  EXPECT_FALSE(none.probe(VideoCodec::Hevc).available);
  EXPECT_FALSE(none.create(VideoCodec::H264));
  EXPECT_EQ(none.labels().initial, kOpenH264Label);
  // H.264 stays in the list although its probe above says unavailable.
  EXPECT_EQ(probe_decoder_capabilities(none), capabilities(false, false, false));
}

TEST(OrderedDecoders, OrderFromTheUsersText) {
  constexpr std::string_view names[] = {"mf", "ffmpeg"};
  using Order = std::optional<std::vector<std::size_t>>;
  // Results are indices into names, so "ffmpeg" alone gives {1} and leaves mf out. "none" is a
  // valid, empty order, whereas nullopt means the text was rejected: empty text or item, a repeat,
  // wrong case, a space, or "none" mixed with a name.
  const std::pair<std::string_view, Order> cases[] = {
      {"mf,ffmpeg", std::vector<std::size_t>{0, 1}},
      {"ffmpeg,mf", std::vector<std::size_t>{1, 0}},
      {"ffmpeg", std::vector<std::size_t>{1}},
      {"none", std::vector<std::size_t>{}},
      {"", std::nullopt},
      {"mf,", std::nullopt},
      {"mf,mf", std::nullopt},
      {"MF", std::nullopt},
      {"mf, ffmpeg", std::nullopt},
      {"none,mf", std::nullopt},
  };
  for (const auto& [text, expected] : cases) EXPECT_EQ(decoder_order(text, names), expected) << text;
}

}  // namespace
}  // namespace quillonex::desktop
