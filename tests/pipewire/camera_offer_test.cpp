// What the camera node offers, read the way its clients read it: the
// browsers' camera capture (which turns each EnumFormat into a capability
// with a maximum rate, and refuses a site's frame-rate constraint above it),
// PipeWire's own format negotiation (which must find the rate a client
// asks for), the colorimetry a YUV format states; and the pacing that keeps
// a client within its rate, and the names of a second receiver's nodes.
#include "desktop/pipewire/offered_formats.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <optional>
#include <string>
#include <vector>

#include <spa/param/video/format-utils.h>
#include <spa/pod/filter.h>
#include <spa/pod/iter.h>

#include "desktop/pipewire/node_names.h"
#include "desktop/pipewire/rate_pacer.h"

namespace quillonex::desktop::pipewire {
namespace {

// ---- the browsers' reading -------------------------------------------------------

// One capability as the browsers' capture builds it from an EnumFormat: a
// fixed size, a format it knows, and a maximum rate: a plain fraction is
// it, a list's largest choice (after its default), a range's second value.
struct BrowserCapability {
  std::uint32_t format = 0;
  std::uint32_t width = 0, height = 0;
  int max_fps = 0;
};

std::optional<BrowserCapability> read_as_browser(const spa_pod* param) {
  const auto* object = reinterpret_cast<const spa_pod_object*>(param);
  BrowserCapability capability;
  if (const spa_pod_prop* prop = spa_pod_object_find_prop(object, nullptr, SPA_FORMAT_VIDEO_framerate)) {
    std::uint32_t count = 0, choice = 0;
    const spa_pod* values = spa_pod_get_values(&prop->value, &count, &choice);
    if (values->type == SPA_TYPE_Fraction) {
      const auto* rates = static_cast<const spa_fraction*>(SPA_POD_BODY(values));
      if (choice == SPA_CHOICE_None && count >= 1) capability.max_fps = int(rates[0].num / rates[0].denom);
      if (choice == SPA_CHOICE_Enum) {
        for (std::uint32_t i = 1; i < count; ++i) capability.max_fps = std::max(capability.max_fps, int(rates[i].num / rates[i].denom));
      }
      if (choice == SPA_CHOICE_Range && count >= 2) capability.max_fps = int(rates[1].num / rates[1].denom);
    }
  }
  const spa_pod_prop* size = spa_pod_object_find_prop(object, nullptr, SPA_FORMAT_VIDEO_size);
  const spa_pod_prop* format = spa_pod_object_find_prop(object, nullptr, SPA_FORMAT_VIDEO_format);
  if (size == nullptr || format == nullptr) return std::nullopt;
  std::uint32_t count = 0, choice = 0;
  const spa_pod* rectangle = spa_pod_get_values(&size->value, &count, &choice);
  if (rectangle->type != SPA_TYPE_Rectangle || choice != SPA_CHOICE_None) return std::nullopt;
  const spa_pod* id = spa_pod_get_values(&format->value, &count, &choice);
  if (id->type != SPA_TYPE_Id || choice != SPA_CHOICE_None) return std::nullopt;
  capability.format = *static_cast<const std::uint32_t*>(SPA_POD_BODY(id));
  // The formats the browsers' capture converts from (of those a camera like ours could offer).
  if (capability.format != SPA_VIDEO_FORMAT_I420 && capability.format != SPA_VIDEO_FORMAT_NV12 &&
      capability.format != SPA_VIDEO_FORMAT_BGRA && capability.format != SPA_VIDEO_FORMAT_RGBA) {
    return std::nullopt;
  }
  const auto* rect = static_cast<const spa_rectangle*>(SPA_POD_BODY(rectangle));
  capability.width = rect->width;
  capability.height = rect->height;
  return capability;
}

std::vector<BrowserCapability> browser_capabilities(const OfferedVideo& offered) {
  std::uint8_t storage[4096];
  spa_pod_builder builder = SPA_POD_BUILDER_INIT(storage, sizeof storage);
  std::vector<BrowserCapability> capabilities;
  for (const spa_pod* param : offered_format_params(builder, offered)) {
    if (auto capability = read_as_browser(param)) capabilities.push_back(*capability);
  }
  return capabilities;
}

// A site's {frameRate: {min}} or {exact} is met when the rate is within the capability's maximum.
TEST(CameraOffer, BrowsersSeeThePublishedRateAndMeetASitesConstraints) {
  struct Case {
    std::uint32_t published_fps;
    int expected_max;
  } cases[] = {{30, 30}, {60, 60}, {24, 24}, {15, 15}};
  for (const Case& c : cases) {
    const auto capabilities = browser_capabilities({{1280, 720}, c.published_fps});
    ASSERT_EQ(capabilities.size(), 2u) << "I420 and NV12 are the formats browsers read";
    for (const BrowserCapability& capability : capabilities) {
      EXPECT_EQ(capability.max_fps, c.expected_max) << c.published_fps;
      EXPECT_EQ(capability.width, 1280u);
      EXPECT_EQ(capability.height, 720u);
    }
  }
  const auto capabilities = browser_capabilities({{1280, 720}, 30});
  EXPECT_GE(capabilities.front().max_fps, 15) << "{frameRate: {min: 15}}";
  EXPECT_EQ(capabilities.front().max_fps, 30) << "{frameRate: {exact: 30}}";
}

// The reading above, on the range a camera node could offer: default 30, from 1 to 120.
TEST(CameraOffer, ARateRangeReadsAsOnePictureASecondInBrowsers) {
  std::uint8_t storage[1024];
  spa_pod_builder builder = SPA_POD_BUILDER_INIT(storage, sizeof storage);
  spa_rectangle size{1280, 720};
  spa_fraction rate{30, 1}, slowest{1, 1}, fastest{120, 1};
  const auto* param = static_cast<const spa_pod*>(spa_pod_builder_add_object(
      &builder, SPA_TYPE_OBJECT_Format, SPA_PARAM_EnumFormat, SPA_FORMAT_mediaType, SPA_POD_Id(SPA_MEDIA_TYPE_video),
      SPA_FORMAT_mediaSubtype, SPA_POD_Id(SPA_MEDIA_SUBTYPE_raw), SPA_FORMAT_VIDEO_format,
      SPA_POD_Id(SPA_VIDEO_FORMAT_I420), SPA_FORMAT_VIDEO_size, SPA_POD_Rectangle(&size), SPA_FORMAT_VIDEO_framerate,
      SPA_POD_CHOICE_RANGE_Fraction(&rate, &slowest, &fastest)));
  const auto capability = read_as_browser(param);
  ASSERT_TRUE(capability);
  EXPECT_EQ(capability->max_fps, 1);
}

// ---- PipeWire's negotiation and the stated colours ------------------------------------

// Intersects the offered I420 format with a client's I420 at `rate`: the
// rate agreed on, or none when the client's rate is not offered.
std::optional<spa_fraction> negotiate(const OfferedVideo& offered, spa_fraction rate) {
  std::uint8_t storage[4096];
  spa_pod_builder builder = SPA_POD_BUILDER_INIT(storage, sizeof storage);
  const std::vector<const spa_pod*> params = offered_format_params(builder, offered);
  const spa_pod* i420 = params[2];
  spa_rectangle size{offered.size.width, offered.size.height};
  const auto* wanted = static_cast<const spa_pod*>(spa_pod_builder_add_object(
      &builder, SPA_TYPE_OBJECT_Format, SPA_PARAM_EnumFormat, SPA_FORMAT_mediaType, SPA_POD_Id(SPA_MEDIA_TYPE_video),
      SPA_FORMAT_mediaSubtype, SPA_POD_Id(SPA_MEDIA_SUBTYPE_raw), SPA_FORMAT_VIDEO_format,
      SPA_POD_Id(SPA_VIDEO_FORMAT_I420), SPA_FORMAT_VIDEO_size, SPA_POD_Rectangle(&size), SPA_FORMAT_VIDEO_framerate,
      SPA_POD_Fraction(&rate)));
  std::uint8_t result_storage[4096];
  spa_pod_builder result_builder = SPA_POD_BUILDER_INIT(result_storage, sizeof result_storage);
  spa_pod* agreed = nullptr;
  if (spa_pod_filter(&result_builder, &agreed, i420, wanted) < 0 || agreed == nullptr) return std::nullopt;
  spa_pod_fixate(agreed);
  spa_video_info_raw info{};
  if (spa_format_video_raw_parse(agreed, &info) < 0) return std::nullopt;
  return info.framerate;
}

TEST(CameraOffer, AClientGetsTheRateItAsksForWhenItIsOffered) {
  struct Case {
    std::uint32_t asked;
    bool offered;
  } cases[] = {
      {30, true}, {15, true}, {10, true}, {24, true},
      {1, false},   // below every offered rate
      {60, false},  // faster than the pictures come
  };
  for (const Case& c : cases) {
    const auto agreed = negotiate({{1280, 720}, 30}, {c.asked, 1});
    EXPECT_EQ(agreed.has_value(), c.offered) << c.asked;
    if (agreed) {
      EXPECT_EQ(agreed->num, c.asked);
    }
  }
}

TEST(CameraOffer, RgbComesFirstAndYuvStatesBt601LimitedRange) {
  std::uint8_t storage[4096];
  spa_pod_builder builder = SPA_POD_BUILDER_INIT(storage, sizeof storage);
  const std::vector<const spa_pod*> params = offered_format_params(builder, {{540, 960}, 30});
  ASSERT_EQ(params.size(), 4u);
  const std::uint32_t expected_formats[] = {SPA_VIDEO_FORMAT_BGRx, SPA_VIDEO_FORMAT_RGBx, SPA_VIDEO_FORMAT_I420,
                                            SPA_VIDEO_FORMAT_NV12};
  for (std::size_t i = 0; i < params.size(); ++i) {
    // Fixated (the rate list's default chosen), as a client that asks for nothing gets it.
    std::vector<std::uint8_t> copy(SPA_POD_SIZE(params[i]));
    std::memcpy(copy.data(), params[i], copy.size());
    auto* param = reinterpret_cast<spa_pod*>(copy.data());
    spa_pod_fixate(param);
    spa_video_info_raw info{};
    ASSERT_GE(spa_format_video_raw_parse(param, &info), 0);
    EXPECT_EQ(info.format, expected_formats[i]);
    EXPECT_EQ(info.framerate.num, 30u);
    EXPECT_EQ(info.framerate.denom, 1u);
    const bool yuv = i >= 2;
    EXPECT_EQ(info.size.width, yuv ? 544u : 540u) << "YUV rows are 8-aligned";
    if (!yuv) continue;
    EXPECT_EQ(info.color_matrix, SPA_VIDEO_COLOR_MATRIX_BT601);
    EXPECT_EQ(info.color_range, SPA_VIDEO_COLOR_RANGE_16_235);
    EXPECT_EQ(info.transfer_function, SPA_VIDEO_TRANSFER_BT709);
    EXPECT_EQ(info.color_primaries, SPA_VIDEO_COLOR_PRIMARIES_SMPTE170M);
  }
}

// The node builds its formats in 2 KiB: all four fit even with the longest rate list.
TEST(CameraOffer, EveryFormatFitsTheNodesStorage) {
  std::uint8_t storage[2048];
  spa_pod_builder builder = SPA_POD_BUILDER_INIT(storage, sizeof storage);
  EXPECT_EQ(offered_format_params(builder, {{3840, 2160}, 120}).size(), 4u);
}

TEST(CameraOffer, RatesAreThePublishedOneThenTheUsualLowerOnes) {
  EXPECT_EQ(offered_rates(30), (std::vector<std::uint32_t>{30, 25, 24, 20, 15, 10, 5}));
  EXPECT_EQ(offered_rates(24), (std::vector<std::uint32_t>{24, 20, 15, 10, 5}));
  EXPECT_EQ(offered_rates(120), (std::vector<std::uint32_t>{120, 60, 50, 30, 25, 24, 20, 15, 10, 5}));
  EXPECT_EQ(offered_rates(5), (std::vector<std::uint32_t>{5}));
}

// ---- pacing ------------------------------------------------------------------------

// Which of the pictures at `arrivals_ms` a client at `rate` receives, as a
// string of 'x' (sent) and '.' (skipped).
std::string paced(double rate, const std::vector<int>& arrivals_ms) {
  RatePacer pacer;
  pacer.set_rate(rate);
  const RatePacer::Clock::time_point start{};
  std::string sent;
  for (int at : arrivals_ms) sent += pacer.admit(start + std::chrono::milliseconds(at)) ? 'x' : '.';
  return sent;
}

std::vector<int> steady(double fps, int count, int jitter_ms = 0) {
  std::vector<int> arrivals;
  for (int i = 0; i < count; ++i) arrivals.push_back(int(i * 1000 / fps) + (i % 2 ? jitter_ms : -jitter_ms));
  return arrivals;
}

TEST(RatePacer, KeepsAClientWithinItsRate) {
  struct Case {
    const char* what;
    double rate;
    std::vector<int> arrivals_ms;
    std::string sent;
  } cases[] = {
      {"the stream's own rate: every picture", 30, steady(30, 10), "xxxxxxxxxx"},
      {"same, arriving 5 ms early and late by turns", 30, steady(30, 10, 5), "xxxxxxxxxx"},
      {"half the rate: every other picture once the first two are out", 15, steady(30, 12), "xxx.x.x.x.x."},
      {"a third of the rate: every third", 10, steady(30, 12), "xx.x..x..x.."},
      {"two close together after a gap, at the stream's rate: none lost", 30, {0, 33, 100, 105, 133, 167}, "xxxxxx"},
      {"twice the rate pushed: no more than the rate goes", 30, steady(60, 12), "xxx.x.x.x.x."},
      {"a client that left the rate open: everything", 0, steady(120, 6), "xxxxxx"},
  };
  for (const Case& c : cases) EXPECT_EQ(paced(c.rate, c.arrivals_ms), c.sent) << c.what;
}

// ---- names -------------------------------------------------------------------------

TEST(NodeNames, TheFirstReceiverKeepsTheKnownNamesTheNextOnesAreNumbered) {
  EXPECT_EQ(node_names(1).camera_name, "harbinova-camera");
  EXPECT_EQ(node_names(1).camera_description, "Harbinova");
  EXPECT_EQ(node_names(2).camera_name, "harbinova-camera-2");
  EXPECT_EQ(node_names(2).camera_description, "Harbinova 2");
  EXPECT_EQ(node_names(2).microphone_name, "harbinova-microphone-2");
  EXPECT_EQ(node_names(2).microphone_description, "Harbinova Microphone 2");

  EXPECT_EQ(free_instance({}), 1u);
  EXPECT_EQ(free_instance({"harbinova-camera", "harbinova-microphone", "alsa_output.pci"}), 2u);
  EXPECT_EQ(free_instance({"harbinova-camera", "harbinova-camera-2"}), 3u) << "either node's name taken";
  EXPECT_EQ(free_instance({"harbinova-microphone-2", "harbinova-camera"}), 3u);
}

}  // namespace
}  // namespace quillonex::desktop::pipewire
