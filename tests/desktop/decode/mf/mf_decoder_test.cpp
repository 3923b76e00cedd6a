// MfDecoder driven by a transform of our own (fake_transform.h): the input
// and output loop, its recovery, output negotiation and the picture geometry,
// for the situations real transforms produce only now and then.
#include "desktop/decode/mf/mf_decoder.h"

#include <algorithm>
#include <deque>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "desktop/decode/mf/mf_transforms.h"
#include "tests/desktop/decode/mf/fake_transform.h"

namespace quillonex::desktop::mf {
namespace {

using testing::FakeOutputType;
using testing::FakeRecord;
using testing::FakeScript;
using testing::FakeTransform;
using testing::as_transform;
using testing::picture_luma;

class MfDecoderTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { start_media_foundation(); }

  // Configures a decoder around a fake following `script`.
  void drive(FakeScript script, VideoCodec codec = VideoCodec::H264) {
    fake = FakeTransform::create(std::move(script));
    auto configured = MfDecoder::configure(as_transform(fake), codec, [this](std::string_view line) { debug_lines.emplace_back(line); });
    ASSERT_TRUE(configured) << configured.error().message;
    decoder = std::move(*configured);
  }

  Result<std::optional<DecodedFrame>, PlatformDecodeError> decode(std::span<const std::uint8_t> payload,
                                                                 bool render = true) {
    return decoder->decode(payload, render, pool);
  }
  Result<std::optional<DecodedFrame>, PlatformDecodeError> decode(std::size_t size = 64, bool render = true) {
    const ByteVector payload(size, 0x65);
    return decode(payload, render);
  }

  ComPtr<FakeTransform> fake;
  std::unique_ptr<MfDecoder> decoder;
  std::vector<std::string> debug_lines;
  std::shared_ptr<FramePool> pool = std::make_shared<FramePool>();
};

// The grey the platform formula makes of luma `y` with neutral chroma.
std::uint8_t grey_of(std::uint8_t y) { return static_cast<std::uint8_t>(std::clamp((298 * (y - 16) + 128) >> 8, 0, 255)); }

// Every pixel of `frame` is the grey of luma `y`: nothing of the padding rows
// or columns (white luma, strongly coloured chroma) was shown.
::testing::AssertionResult uniform_picture(const std::optional<DecodedFrame>& frame, std::uint32_t width,
                                           std::uint32_t height, std::uint8_t y) {
  if (!frame) return ::testing::AssertionFailure() << "no picture";
  if (frame->width != width || frame->height != height) {
    return ::testing::AssertionFailure() << "picture is " << frame->width << "x" << frame->height;
  }
  const std::uint8_t grey = grey_of(y);
  for (std::size_t i = 0; i < frame->pixels.size(); ++i) {
    const std::uint8_t expected = i % 4 == 3 ? 255 : grey;
    if (frame->pixels[i] != expected) {
      const std::size_t pixel = i / 4;
      return ::testing::AssertionFailure() << "pixel (" << pixel % width << ", " << pixel / width << ") channel "
                                           << i % 4 << " is " << int(frame->pixels[i]) << ", not " << int(expected);
    }
  }
  return ::testing::AssertionSuccess();
}

// ---- set-up ------------------------------------------------------------------------

TEST_F(MfDecoderTest, AsksForLowLatencyAndTheCompressedInput) {
  for (const auto& [codec, subtype] : {std::pair{VideoCodec::H264, kVideoFormatH264}, std::pair{VideoCodec::Hevc, kVideoFormatHevc}}) {
    drive(FakeScript{}, codec);
    EXPECT_EQ(fake->record.input_subtype, subtype);
    for (const GUID& key : {kLowLatency, kExposeOutputTypesInNativeOrder, kDecoderWorkerThreads, kMinimumOutputSampleCount}) {
      EXPECT_EQ(MFGetAttributeUINT32(fake->attributes.get(), key, 0), 1u);
    }
    // The streaming messages go out once, before the first input.
    ASSERT_TRUE(decode());
    ASSERT_TRUE(decode());
    EXPECT_EQ(fake->record.messages,
              (std::vector<DWORD>{MFT_MESSAGE_NOTIFY_BEGIN_STREAMING, MFT_MESSAGE_NOTIFY_START_OF_STREAM}));
  }
}

TEST_F(MfDecoderTest, ConfigurationFailsWhenTheTransformCannotGiveNv12) {
  FakeOutputType yuy2;
  yuy2.subtype = MFVideoFormat_YUY2;
  struct Case {
    const char* what;
    FakeScript script;
    bool configures;
  };
  Case cases[] = {
      {"input type refused", FakeScript{.input_type_result = MF_E_INVALIDMEDIATYPE}, false},
      {"no NV12 among the output types", FakeScript{.output_types = {yuy2, yuy2}}, false},
      {"NV12 refused", FakeScript{.output_type_result = MF_E_INVALIDMEDIATYPE}, false},
      {"NV12 after other types", FakeScript{.output_types = {yuy2, FakeOutputType{}}}, true},
      // A transform that lists types only once it has seen the stream is taken.
      {"no types yet", FakeScript{.types_not_ready = true}, true},
  };
  for (Case& c : cases) {
    auto configured = MfDecoder::configure(as_transform(FakeTransform::create(std::move(c.script))), VideoCodec::H264, nullptr);
    EXPECT_EQ(configured.has_value(), c.configures) << c.what;
  }
}

// ---- picture geometry ------------------------------------------------------------------

// 64 x 40 shown from a 64 x 48 coded frame: the parameter set of such a stream.
const ByteVector kSps64x40 = {0x00, 0x00, 0x00, 0x01, 0x67, 0x64, 0x00, 0x0a, 0xac, 0xd9, 0x44, 0x7f, 0x97,
                              0x01, 0x10, 0x00, 0x00, 0x03, 0x00, 0x10, 0x00, 0x00, 0x03, 0x03, 0xc0, 0xf1,
                              0x22, 0x59, 0x60, 0x00, 0x00, 0x00, 0x01, 0x65, 0x88, 0x84};

TEST_F(MfDecoderTest, ShowsTheVisibleAreaOfTheOutputBuffer) {
  const ByteVector plain(64, 0x65);
  struct Case {
    const char* what;
    FakeOutputType type;
    DWORD stream_flags;
    const ByteVector& payload;
    std::uint32_t width, height;
  };
  const Case cases[] = {
      {"frame size only", FakeOutputType{}, 0, plain, 64, 48},
      // Chroma is read after all 48 luma rows, not after the 40 shown.
      {"display aperture", FakeOutputType{.aperture = SIZE{64, 40}}, 0, plain, 64, 40},
      {"no aperture: the parameter sets' visible size", FakeOutputType{}, 0, kSps64x40, 64, 40},
      {"aperture wins over parameter sets", FakeOutputType{.aperture = SIZE{60, 44}}, 0, kSps64x40, 60, 44},
      {"negative default stride: rows 96 bytes apart", FakeOutputType{.stride = -96}, 0, plain, 64, 48},
      {"stride narrower than a row is not taken", FakeOutputType{.stride = 32}, 0, plain, 64, 48},
      {"transform allocates the samples", FakeOutputType{}, MFT_OUTPUT_STREAM_PROVIDES_SAMPLES, plain, 64, 48},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    drive(FakeScript{.output_types = {c.type}, .stream_flags = c.stream_flags, .layout = {c.width, c.height}});
    const auto decoded = decode(c.payload);
    ASSERT_TRUE(decoded) << decoded.error().message;
    EXPECT_TRUE(uniform_picture(*decoded, c.width, c.height, picture_luma(0)));
  }
}

TEST_F(MfDecoderTest, SamplesAreReusedAndTransformSamplesReleased) {
  drive(FakeScript{});
  ASSERT_TRUE(decode(300'000));
  ASSERT_TRUE(decode(200'000));
  ASSERT_TRUE(decode(600'000));
  const FakeRecord& record = fake->record;
  EXPECT_EQ(record.input_capacities, (std::vector<DWORD>{524'288, 524'288, 1'048'576}));
  EXPECT_EQ(record.input_samples[0], record.input_samples[1]) << "a smaller payload reuses the input sample";
  ASSERT_EQ(record.offered_output_samples.size(), 6u);  // a picture and "need more input" per payload
  for (IMFSample* sample : record.offered_output_samples) EXPECT_EQ(sample, record.offered_output_samples[0]);

  // A sample the transform allocated is released once converted: only the fake holds it then.
  drive(FakeScript{.stream_flags = MFT_OUTPUT_STREAM_PROVIDES_SAMPLES});
  ASSERT_TRUE(decode());
  EXPECT_TRUE(fake->record.offered_output_samples.empty()) << "nothing offered to a transform that allocates";
  ASSERT_TRUE(fake->record.last_allocated);
  fake->record.last_allocated->AddRef();
  EXPECT_EQ(fake->record.last_allocated->Release(), 1u);
}

// ---- input recovery ------------------------------------------------------------------

TEST_F(MfDecoderTest, RefusedInputIsRetriedAfterDrainingOrFlushing) {
  struct Case {
    const char* what;
    std::deque<HRESULT> input_results;
    bool recovers;
    int inputs_offered;
    int flushes;
  };
  const Case cases[] = {
      {"full: drained and taken again", {MF_E_NOTACCEPTING}, true, 2, 0},
      {"refused: flushed and taken again", {E_FAIL}, true, 2, 1},
      {"full twice: flushed and taken", {MF_E_NOTACCEPTING, MF_E_NOTACCEPTING}, true, 3, 1},
      {"refused twice: an error", {E_FAIL, E_FAIL}, false, 2, 1},
      {"full, then refused twice: an error", {MF_E_NOTACCEPTING, E_FAIL, E_FAIL}, false, 3, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    drive(FakeScript{});
    fake->script.input_results = c.input_results;
    const auto decoded = decode();
    EXPECT_EQ(decoded.has_value(), c.recovers);
    if (decoded) {
      EXPECT_TRUE(uniform_picture(*decoded, 64, 48, picture_luma(0)));
    }
    EXPECT_EQ(fake->record.inputs_offered, c.inputs_offered);
    EXPECT_EQ(fake->record.flushes, c.flushes);
    ASSERT_FALSE(debug_lines.empty());
    EXPECT_EQ(debug_lines.front(), "MF ProcessInput err: " + hresult_text(c.input_results.front()));
    debug_lines.clear();
  }
}

TEST_F(MfDecoderTest, AtMostEightOutputsPerPayloadAndOnlyTheLastIsReturned) {
  drive(FakeScript{.pictures_per_input = 10});
  auto decoded = decode();
  ASSERT_TRUE(decoded);
  EXPECT_EQ(fake->record.outputs_asked, 8);
  EXPECT_TRUE(uniform_picture(*decoded, 64, 48, picture_luma(7)));

  // Two pictures wait; a full transform gets them taken out (not shown)
  // before the payload goes in again, and the next 8 follow.
  fake->script.input_results = {MF_E_NOTACCEPTING};
  decoded = decode();
  ASSERT_TRUE(decoded);
  EXPECT_EQ(fake->record.pictures_given, 18);
  EXPECT_TRUE(uniform_picture(*decoded, 64, 48, picture_luma(17)));

  // Without render the outputs are still taken, none converted.
  decoded = decode(64, false);
  ASSERT_TRUE(decoded);
  EXPECT_FALSE(decoded->has_value());
  EXPECT_EQ(fake->record.pictures_given, 26);
}

// ---- stream changes ------------------------------------------------------------------

TEST_F(MfDecoderTest, StreamChangeRenegotiatesTheOutput) {
  FakeOutputType yuy2;
  yuy2.subtype = MFVideoFormat_YUY2;
  const FakeOutputType smaller{.width = 32, .height = 16};
  struct Case {
    const char* what;
    bool types_ready_at_start;
    std::vector<FakeOutputType> types_after;
    HRESULT output_type_result_after;
    bool picture;  // else an error
  };
  const Case cases[] = {
      {"new size", true, {smaller}, S_OK, true},
      {"types only after the stream began", false, {smaller}, S_OK, true},
      {"no NV12 after the change: an error", true, {yuy2}, S_OK, false},
      {"NV12 refused after the change: an error", true, {smaller}, MF_E_INVALIDMEDIATYPE, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    drive(FakeScript{.types_after_stream_change = c.types_after,
                     .types_not_ready = !c.types_ready_at_start,
                     .stream_change_on_first_output = true,
                     .layout = {32, 16}});
    fake->script.output_type_result = c.output_type_result_after;
    const auto decoded = decode();
    ASSERT_EQ(decoded.has_value(), c.picture) << (decoded ? "" : decoded.error().message);
    if (decoded) {
      EXPECT_TRUE(uniform_picture(*decoded, 32, 16, picture_luma(0)));
    }
  }
}

TEST_F(MfDecoderTest, NoPictureWhileTheTransformWaitsForMoreInput) {
  drive(FakeScript{.pictures_per_input = 0});
  const auto decoded = decode();
  ASSERT_TRUE(decoded);
  EXPECT_FALSE(decoded->has_value());
  EXPECT_EQ(fake->record.outputs_asked, 1);
  const auto empty = decode(0);
  ASSERT_TRUE(empty);
  EXPECT_EQ(fake->record.inputs_offered, 1) << "an empty payload is not given to the transform";
}

}  // namespace
}  // namespace quillonex::desktop::mf
