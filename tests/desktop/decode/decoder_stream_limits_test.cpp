// The visible picture size read from parameter sets as real encoders write
// them (x264 and x265 through libavcodec): the coded size cropped by the
// stream's cropping or conformance window.
#include "desktop/decode/decoder_stream_limits.h"

#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace quillonex::desktop {
namespace {

// "67..." / "4201..." hex of one parameter set, returned behind a start code.
std::vector<std::uint8_t> annex_b(const std::string& hex) {
  std::vector<std::uint8_t> bytes{0, 0, 0, 1};
  for (std::size_t i = 0; i + 1 < hex.size(); i += 2) {
    bytes.push_back(static_cast<std::uint8_t>(std::stoi(hex.substr(i, 2), nullptr, 16)));
  }
  return bytes;
}

TEST(VisiblePictureSize, CroppedFromTheCodedSize) {
  struct Case {
    const char* what;
    VideoCodec codec;
    std::string sps;
    std::uint64_t coded_height;  // H.264 codes whole macroblocks
    std::uint64_t width, height;
  };
  const Case cases[] = {
      {"H.264 1080p, 8 rows cropped", VideoCodec::H264, "67640028acd940780227e5c044000003000400000300f03c60c658", 1088,
       1920, 1080},
      {"H.264 640x360", VideoCodec::H264, "6764001eacd940a02ff970110000030001000003003c0f162d96", 368, 640, 360},
      {"H.264 1918x1078, both sides cropped", VideoCodec::H264, "67640028acd940780227a9b0110000030001000003003c0f183196",
       1088, 1918, 1078},
      {"H.264 4:4:4, crop counted in luma rows", VideoCodec::H264,
       "67f40028919b280f0044fc4e0220000003002000000781e30632c0", 1088, 1920, 1080},
      {"H.264 interlaced, crop counted in field pairs", VideoCodec::H264,
       "67640028acd94078044fde0220000003002000000783e2c5b2c0", 1088, 1920, 1080},
      {"HEVC 1080p, no window", VideoCodec::Hevc,
       "420101016000000300900000030000030078a003c08010e596566924caf0168080000003008000000f04", 1080, 1920, 1080},
      {"HEVC 1918x1078, conformance window", VideoCodec::Hevc,
       "420101016000000300900000030000030078a003c08010e75596566924caf0168080000003008000000f04", 1080, 1918, 1078},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const auto payload = annex_b(c.sps);
    const auto unit = std::span(payload).subspan(4);
    const auto coded = c.codec == VideoCodec::H264 ? h264_sps_picture_size(unit) : hevc_sps_picture_size(unit);
    ASSERT_TRUE(coded);
    EXPECT_EQ(coded->height, c.coded_height);
    const auto visible = visible_picture_size(c.codec, payload);
    ASSERT_TRUE(visible);
    EXPECT_EQ(visible->width, c.width);
    EXPECT_EQ(visible->height, c.height);
  }
}

TEST(VisiblePictureSize, NothingWithoutACompleteParameterSet) {
  const auto whole = annex_b("67640028acd940780227e5c044000003000400000300f03c60c658");
  // Cut just after the coded size: the cropping window is missing, so the visible size is unknown.
  std::size_t length = 5;
  while (length < whole.size() && !h264_sps_picture_size(std::span(whole).subspan(4, length - 4))) ++length;
  ASSERT_LT(length, whole.size());
  const std::vector<std::uint8_t> cut(whole.begin(), whole.begin() + static_cast<std::ptrdiff_t>(length));
  EXPECT_FALSE(visible_picture_size(VideoCodec::H264, cut));
  EXPECT_FALSE(visible_picture_size(VideoCodec::H264, annex_b("68ebe3c448")));  // a picture parameter set
  EXPECT_FALSE(visible_picture_size(VideoCodec::Mjpeg, whole));
}

}  // namespace
}  // namespace quillonex::desktop
