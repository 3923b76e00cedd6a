#include "vcam/video_format.h"

#include <cstdint>
#include <limits>
#include <optional>
#include <string>

#include <gtest/gtest.h>

#include "camera/pixel_convert.h"

namespace quillonex::vcam {
namespace {

TEST(VideoFormat, SizesRatesAndIntervals) {
  EXPECT_EQ(image_size(kDefaultFormat), 1920u * 1080 * 4);
  // 24-bit rows are padded to a multiple of 4 bytes.
  EXPECT_EQ(camera::row_bytes(641, 24), 1924u);
  EXPECT_EQ(image_size({PixelFormat::Rgb24, 641, -3, 30, 24}), 1924u * 3);
  EXPECT_EQ(frame_interval(60), 166'666);
  EXPECT_EQ(frame_interval(0), 10'000'000);
  EXPECT_EQ(bit_rate({PixelFormat::Rgb32, 640, 480, 30, 32}), 640u * 480 * 4 * 30 * 8);
  EXPECT_EQ(bit_rate({PixelFormat::Rgb32, 3840, 2160, 120, 32}), std::numeric_limits<std::uint32_t>::max());
}

TEST(VideoFormat, OfferedFormatsPutTheCurrentOneFirstWithoutRepeatingIt) {
  const auto by_default = offered_formats(kDefaultFormat);
  ASSERT_EQ(by_default.size(), 15u);
  for (std::size_t i = 0; i < kCapabilityTable.size(); ++i) EXPECT_EQ(by_default[i], kCapabilityTable[i]) << i;

  const VideoFormat entry7 = kCapabilityTable[7];
  const auto after_set_format = offered_formats(entry7);
  ASSERT_EQ(after_set_format.size(), 15u);
  EXPECT_EQ(after_set_format[0], entry7);
  for (std::size_t i = 1; i < after_set_format.size(); ++i) EXPECT_NE(after_set_format[i], entry7) << i;
  EXPECT_EQ(after_set_format[1], kCapabilityTable[0]);

  // A format that is not in the table adds one entry; the top-down form of
  // an entry differs from it by its height's sign.
  EXPECT_EQ(offered_formats({PixelFormat::Rgb32, 800, 600, 25, 32}).size(), 16u);
  EXPECT_EQ(offered_formats({PixelFormat::Rgb32, 1920, -1080, 60, 32}).size(), 16u);
}

ProposedMediaType video_info(SubtypeKind subtype, std::int32_t width, std::int32_t height,
                             std::uint16_t bit_count, std::int64_t interval) {
  ProposedMediaType type;
  type.major = MajorTypeKind::Video;
  type.subtype = subtype;
  type.format = FormatKind::VideoInfo;
  type.has_format_block = true;
  type.format_block_bytes = kVideoInfoHeaderSize;
  type.bi_width = width;
  type.bi_height = height;
  type.bi_bit_count = bit_count;
  type.avg_time_per_frame = interval;
  return type;
}

struct ParseCase {
  std::string name;
  ProposedMediaType proposed;
  std::optional<VideoFormat> expected;
};

TEST(VideoFormat, ParsesProposedMediaTypes) {
  using enum SubtypeKind;
  const VideoFormat rgb24_default{PixelFormat::Rgb24, 1920, 1080, 60, 24};
  auto with = [](ProposedMediaType type, auto change) {
    change(type);
    return type;
  };
  const ProposedMediaType base = video_info(Rgb32, 1280, 720, 32, 333'333);
  const ParseCase cases[] = {
      {"full RGB32", base, VideoFormat{PixelFormat::Rgb32, 1280, 720, 30, 32}},
      {"no format type gives the default", with(base, [](auto& t) { t.format = FormatKind::Null; }), kDefaultFormat},
      {"no format block gives the default", with(base, [](auto& t) { t.has_format_block = false; }), kDefaultFormat},
      {"RGB24 without format", with(base, [](auto& t) { t.subtype = Rgb24; t.format = FormatKind::Null; }), rgb24_default},
      {"wildcards everywhere", ProposedMediaType{}, kDefaultFormat},
      {"other major type", with(base, [](auto& t) { t.major = MajorTypeKind::Other; }), std::nullopt},
      {"other subtype", with(base, [](auto& t) { t.subtype = Other; }), std::nullopt},
      {"other format type", with(base, [](auto& t) { t.format = FormatKind::Other; }), std::nullopt},
      {"short format block", with(base, [](auto& t) { t.format_block_bytes = 87; }), std::nullopt},
      {"16 bits", with(base, [](auto& t) { t.bi_bit_count = 16; }), std::nullopt},
      {"24 bits for RGB32", with(base, [](auto& t) { t.bi_bit_count = 24; }), std::nullopt},
      {"bit count 0 takes the subtype's", with(base, [](auto& t) { t.bi_bit_count = 0; }),
       VideoFormat{PixelFormat::Rgb32, 1280, 720, 30, 32}},
      {"null subtype with 24 bits", video_info(Null, 640, 480, 24, 0), VideoFormat{PixelFormat::Rgb24, 640, 480, 30, 24}},
      {"null subtype with 0 bits", video_info(Null, 640, 480, 0, 0), VideoFormat{PixelFormat::Rgb32, 640, 480, 30, 32}},
      {"null subtype with 16 bits", video_info(Null, 640, 480, 16, 0), std::nullopt},
      {"top-down keeps its sign", video_info(Rgb24, 3840, -3840, 24, 0), VideoFormat{PixelFormat::Rgb24, 3840, -3840, 30, 24}},
      {"width 0", video_info(Rgb32, 0, 480, 32, 0), std::nullopt},
      {"negative width", video_info(Rgb32, -640, 480, 32, 0), std::nullopt},
      {"width 3841", video_info(Rgb32, 3841, 480, 32, 0), std::nullopt},
      {"height 0", video_info(Rgb32, 640, 0, 32, 0), std::nullopt},
      {"height -3841", video_info(Rgb32, 640, -3841, 32, 0), std::nullopt},
      {"height INT32_MIN", video_info(Rgb32, 640, std::numeric_limits<std::int32_t>::min(), 32, 0), std::nullopt},
      {"5 fps at 2 s per frame", video_info(Rgb32, 640, 480, 32, 20'000'000), VideoFormat{PixelFormat::Rgb32, 640, 480, 5, 32}},
      {"120 fps cap", video_info(Rgb32, 640, 480, 32, 10'000), VideoFormat{PixelFormat::Rgb32, 640, 480, 120, 32}},
      {"negative interval means 30", video_info(Rgb32, 640, 480, 32, -1), VideoFormat{PixelFormat::Rgb32, 640, 480, 30, 32}},
  };
  for (const ParseCase& c : cases) {
    EXPECT_EQ(parse_media_type(c.proposed), c.expected) << c.name;
  }
}

}  // namespace
}  // namespace quillonex::vcam
