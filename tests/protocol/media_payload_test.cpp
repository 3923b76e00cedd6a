/*
 * Tests how media frames are interpreted: the flag bits for codec, key frame, configuration and
 * audio channels, the raw RGBA picture layout, and 16-bit PCM samples. The flag tests use fixed
 * bit patterns as well as a round trip through video_frame_flags. The RGBA and PCM readers give
 * views into the payload, so the payload must outlive them. Lengths and sizes that do not fit are
 * part of the contract: a picture is refused, while an odd audio byte is dropped.
 */
#include "protocol/media_payload.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <vector>

namespace quillonex {
namespace {

// `pixel_bytes` is independent of width and height, so a test can claim one size and supply
// another. The pixel values count up and wrap after 255.
ByteVector with_size_header(std::uint32_t width, std::uint32_t height, std::size_t pixel_bytes) {
  ByteVector payload = {
      static_cast<std::uint8_t>(width),        static_cast<std::uint8_t>(width >> 8),
      static_cast<std::uint8_t>(width >> 16),  static_cast<std::uint8_t>(width >> 24),
      static_cast<std::uint8_t>(height),       static_cast<std::uint8_t>(height >> 8),
      static_cast<std::uint8_t>(height >> 16), static_cast<std::uint8_t>(height >> 24),
  };
  for (std::size_t i = 0; i < pixel_bytes; ++i) payload.push_back(static_cast<std::uint8_t>(i));
  return payload;
}

TEST(VideoFlags, CodecKeyframeAndConfigurationBits) {
  struct Case {
    std::uint16_t flags;
    VideoCodec codec;
    bool keyframe;
    bool config;
  };
  // Bit 0 marks a key frame, bit 1 configuration, and bits 2 to 4 hold the codec. 0x0005 is binary
  // 00101: codec 1, which is HEVC, with the key bit set. Codec values 4, 5 and 7 read as H264.
  const Case cases[] = {
      {0x0000, VideoCodec::H264, false, false},
      {0x0005, VideoCodec::Hevc, true, false},   // HEVC key frame
      {0x0002, VideoCodec::H264, false, true},   // H.264 configuration frame
      {0x0008, VideoCodec::Mjpeg, false, false},
      {0x000C, VideoCodec::RawRgba, false, false},
      {0x0010, VideoCodec::H264, false, false},  // codec field 4
      {0x0014, VideoCodec::H264, false, false},  // codec field 5
      {0x001F, VideoCodec::H264, true, true},    // codec field 7 with both bits
      {0xFFE3, VideoCodec::H264, true, true},    // unrelated bits do not leak into the codec
      {0x0067, VideoCodec::Hevc, true, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.flags);
    EXPECT_EQ(video_codec_from_flags(c.flags), c.codec);
    EXPECT_EQ(is_keyframe(c.flags), c.keyframe);
    EXPECT_EQ(is_codec_config(c.flags), c.config);
  }
}

TEST(VideoFlags, WrittenFlagsReadBack) {
  for (auto codec : {VideoCodec::H264, VideoCodec::Hevc, VideoCodec::Mjpeg, VideoCodec::RawRgba}) {
    for (bool key : {false, true}) {
      for (bool config : {false, true}) {
        const auto flags = video_frame_flags(codec, key, config);
        EXPECT_EQ(video_codec_from_flags(flags), codec);
        EXPECT_EQ(is_keyframe(flags), key);
        EXPECT_EQ(is_codec_config(flags), config);
      }
    }
  }
  // A round trip would still pass if writer and reader both moved to another layout, so one value
  // is fixed here.
  EXPECT_EQ(video_frame_flags(VideoCodec::Hevc, true, false), 0x0005);
}

TEST(AudioFlags, OnlyChannelFieldOneIsTwoChannel) {
  struct Case {
    std::uint16_t flags;
    bool two_channel;
  };
  // The channel field is bits 5 and 6, and only the value 1 means two channels. 0x0060 holds 3 and
  // gives false; 0xFF9F sets every bit except those two and also gives false.
  const Case cases[] = {
      {0x0000, false}, {0x0020, true}, {0x0040, false}, {0x0060, false}, {0x0021, true}, {0xFF9F, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.flags);
    EXPECT_EQ(is_two_channel_audio(c.flags), c.two_channel);
  }
}

TEST(RawRgba, PayloadLengthDecidesWhetherThereIsAPicture) {
  struct Case {
    const char* name;
    std::uint32_t width;
    std::uint32_t height;
    std::size_t pixel_bytes;
    bool picture;
  };
  // A picture needs width * height * 4 bytes, so 2x2 needs 16. The rows with a side of 8193 supply
  // all their pixels, which leaves the side limit of 8192 as the reason for refusal.
  const Case cases[] = {
      {"exact 2x2", 2, 2, 16, true},
      {"one byte short", 2, 2, 15, false},
      {"six extra bytes ignored", 2, 2, 22, true},
      {"header only for 1x1", 1, 1, 0, false},
      {"zero width", 0, 2, 16, false},
      {"zero height", 2, 0, 16, false},
      {"largest side accepted", 8192, 1, 8192 * 4, true},
      {"width over the limit", 8193, 1, 8193 * 4, false},
      {"height over the limit", 1, 8193, 8193 * 4, false},
      // Claims whose byte count would wrap 32 bits (and 64 bits in the second
      // case) with a tiny payload: refused, never sized.
      {"wrapping 32-bit claim", 0x8000'0000u, 2, 4, false},
      {"maximal claim", 0xFFFF'FFFFu, 0xFFFF'FFFFu, 4, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const ByteVector payload = with_size_header(c.width, c.height, c.pixel_bytes);
    const auto view = read_raw_rgba(payload);
    ASSERT_EQ(view.has_value(), c.picture);
    // Refused rows end here, as there is no view to inspect.
    if (!view) continue;
    EXPECT_EQ(view->width, c.width);
    EXPECT_EQ(view->height, c.height);
    // Extra bytes are cut off: the row with 22 pixel bytes still yields a view of 16.
    ASSERT_EQ(view->pixels.size(), std::size_t{c.width} * c.height * 4);
    // Equal pointers prove that the pixels are a view into the payload, starting right after the
    // size header, and not a copy.
    EXPECT_EQ(view->pixels.data(), payload.data() + kRawRgbaHeaderSize);
  }
}

TEST(RawRgba, PayloadsShorterThanTheHeaderHoldNoPicture) {
  const ByteVector header = with_size_header(0, 0, 0);
  // Tries every length from 0 to 7, so a header cut within either size field is covered.
  for (std::size_t length = 0; length < kRawRgbaHeaderSize; ++length) {
    EXPECT_FALSE(read_raw_rgba(std::span(header).first(length))) << length;
  }
}

TEST(RawRgba, MadePayloadReadsBack) {
  const std::vector<std::uint8_t> rgba = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12};
  const ByteVector payload = make_raw_rgba_payload(3, 1, rgba);
  const ByteVector expected_start = {3, 0, 0, 0, 1, 0, 0, 0, 1, 2};
  // This must stop the test on a mismatch, because the comparison below reads ten payload bytes
  // without checking the length.
  ASSERT_EQ(payload.size(), 8u + 12u);
  EXPECT_TRUE(std::equal(expected_start.begin(), expected_start.end(), payload.begin()));
  const auto view = read_raw_rgba(payload);
  ASSERT_TRUE(view);
  // The form with four iterators also compares lengths, so a view that is too long or too short
  // fails.
  EXPECT_TRUE(std::equal(rgba.begin(), rgba.end(), view->pixels.begin(), view->pixels.end()));
}

TEST(PcmSamples, LittleEndianSignedSamplesWithOddTailIgnored) {
  struct Case {
    const char* name;
    ByteVector payload;
    std::vector<std::int16_t> samples;
  };
  // E8 03 is 0x03E8, or 1000. 18 FC is 0xFC18, or 64536 unsigned, which as a signed 16-bit value
  // is 64536 - 65536 = -1000. Five bytes give two samples.
  const Case cases[] = {
      {"empty", {}, {}},
      {"one byte is ignored as a whole", {0x7F}, {}},
      {"1000 and -1000", {0xE8, 0x03, 0x18, 0xFC}, {1000, -1000}},
      {"odd trailing byte ignored", {0xE8, 0x03, 0x18, 0xFC, 0x55}, {1000, -1000}},
      {"extremes", {0x00, 0x80, 0xFF, 0x7F, 0xFF, 0xFF}, {-32768, 32767, -1}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const PcmSampleView view(c.payload);
    // Must hold before the loop, which indexes c.samples by the size of the view.
    ASSERT_EQ(view.size(), c.samples.size());
    EXPECT_EQ(view.empty(), c.samples.empty());
    for (std::size_t i = 0; i < view.size(); ++i) EXPECT_EQ(view[i], c.samples[i]);
  }
}

}  // namespace
}  // namespace quillonex
