// The receive path without sockets: batches from the newest key frame, the
// pacing, orientation, publication into a section under this test's own
// name, the preview, and the result the session writes (session_video_test).
#include "desktop/receive/video_path.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <set>
#include <string>
#include <vector>

#include "desktop/publish/orient.h"
#include "desktop/receive/latency_guard.h"
#include "desktop/publish/shared_frame_reader.h"
#include "platform/named_event.h"
#include "platform/shared_memory.h"
#include "protocol/media_payload.h"
#include "tests/support/object_names.h"

namespace quillonex::desktop {
namespace {

using namespace std::chrono_literals;
using Clock = VideoPath::Clock;
using Pixels = std::vector<std::uint8_t>;
namespace sf = shared_frame;

// The picture a frame decodes to: width x height, every byte derived from the
// frame's one-byte payload (its tag), so a published picture names its frame.
Pixels picture_of(std::uint8_t tag, std::uint32_t width, std::uint32_t height) {
  Pixels pixels(std::size_t{width} * height * 4);
  for (std::size_t i = 0; i < pixels.size(); ++i) pixels[i] = static_cast<std::uint8_t>(tag * 64 + i);
  return pixels;
}

// A 4:2:0 picture of width x height with padded rows, every sample derived
// from `tag` and its position so that neighbouring pixels differ and the
// whole range of each plane (0 and 255 included) occurs.
struct YuvFixture final : PlaneKeeper {
  static constexpr std::ptrdiff_t kPadding = 5;
  YuvFixture(std::uint8_t tag, std::uint32_t width, std::uint32_t height)
      : width(width), height(height), y_stride(width + kPadding), chroma_stride((width + 1) / 2 + kPadding),
        y(static_cast<std::size_t>(y_stride) * height), u(static_cast<std::size_t>(chroma_stride) * ((height + 1) / 2)),
        v(u.size()) {
    for (std::size_t i = 0; i < y.size(); ++i) y[i] = static_cast<std::uint8_t>(tag + i * 37);
    for (std::size_t i = 0; i < u.size(); ++i) u[i] = static_cast<std::uint8_t>(tag * 3 + i * 101);
    for (std::size_t i = 0; i < v.size(); ++i) v[i] = static_cast<std::uint8_t>(tag * 5 + i * 59);
  }
  Yuv420Picture planes() const { return i420_picture(y.data(), y_stride, u.data(), v.data(), chroma_stride, width, height); }

  std::uint32_t width, height;
  std::ptrdiff_t y_stride, chroma_stride;
  Pixels y, u, v;
};

// A platform decoder that writes down every payload it is fed ("3" for tag 3,
// "3*" when a picture was asked for) and, when asked, returns the frame's
// picture at the size the test sets: RGBA, or with `planes` set the 4:2:0
// fixture handed out unconverted.
class RecordingPlatform final : public PlatformDecoders {
 public:
  std::string fed;
  std::size_t fed_count = 0;               // payloads fed so far
  std::vector<std::uint8_t> asked;        // tags of the payloads a picture was asked for
  std::uint32_t width = 3;
  std::uint32_t height = 2;
  bool planes = false;
  std::set<std::uint8_t> failing;  // tags whose payload the decoder cannot take

  void record(std::uint8_t tag, bool render) {
    fed += (fed.empty() ? "" : " ") + std::to_string(tag) + (render ? "*" : "");
    ++fed_count;
    if (render) asked.push_back(tag);
  }

  PlatformDecoderLabels labels() const override {
    return {"Test Platform", "Test Platform (H.264)", "Test Platform (HEVC)", "test platform failed"};
  }
  DecoderProbe probe(VideoCodec) override { return {true, false}; }
  Result<std::unique_ptr<PlatformDecoder>, PlatformDecodeError> create(VideoCodec) override {
    return std::unique_ptr<PlatformDecoder>(new Decoder(*this));
  }

 private:
  class Decoder final : public PlatformDecoder {
   public:
    explicit Decoder(RecordingPlatform& platform) : platform_(platform) {}
    Result<std::optional<DecodedFrame>, PlatformDecodeError> decode(std::span<const std::uint8_t> payload, bool render,
                                                                   const std::shared_ptr<FramePool>&) override {
      const std::uint8_t tag = payload.empty() ? 0 : payload[0];
      platform_.record(tag, render);
      if (platform_.failing.count(tag)) return unexpected(PlatformDecodeError{"broken payload"});
      if (!render) return std::optional<DecodedFrame>();
      return std::optional<DecodedFrame>(
          DecodedFrame(picture_of(tag, platform_.width, platform_.height), platform_.width, platform_.height));
    }
    bool hands_out_planes() const override { return platform_.planes; }
    Result<std::optional<YuvFrame>, PlatformDecodeError> decode_planes(std::span<const std::uint8_t> payload,
                                                                      bool render) override {
      const std::uint8_t tag = payload.empty() ? 0 : payload[0];
      platform_.record(tag, render);
      if (platform_.failing.count(tag)) return unexpected(PlatformDecodeError{"broken payload"});
      if (!render) return std::optional<YuvFrame>();
      auto fixture = std::make_unique<YuvFixture>(tag, platform_.width, platform_.height);
      const Yuv420Picture planes = fixture->planes();
      return std::optional<YuvFrame>(YuvFrame(planes, YuvFormula::kBt601, std::move(fixture)));
    }

   private:
    RecordingPlatform& platform_;
  };
};

// One H.264 (or `codec`) frame; `letter` c = configuration, k = key frame, d = delta.
StreamFrame video_frame(char letter, std::uint8_t tag, std::uint64_t timestamp_us,
                        VideoCodec codec = VideoCodec::H264) {
  StreamFrame frame;
  frame.packet_type = PacketType::VideoFrame;
  frame.flags = video_frame_flags(codec, letter == 'k', letter == 'c');
  frame.timestamp_us = timestamp_us;
  frame.payload = SharedBytes(ByteVector{tag});
  return frame;
}

// Frames written as letters, tagged 0, 1, 2, ... and 40 ms apart: every
// picture is due at 30 fps, and a batch spans less than the latency bound.
std::vector<StreamFrame> batch(const std::string& letters) {
  std::vector<StreamFrame> frames;
  for (std::size_t i = 0; i < letters.size(); ++i) {
    frames.push_back(video_frame(letters[i], static_cast<std::uint8_t>(i), 1'000'000 + i * 40'000));
  }
  return frames;
}

// The time stamp of a picture captured when it arrives `since_start` into
// the path's session: punctual, never dropped for its age.
std::uint64_t captured_at(Clock::duration since_start) {
  return 1'000'000 + static_cast<std::uint64_t>(std::chrono::duration_cast<std::chrono::microseconds>(since_start).count());
}

VideoOutputSettings watched() {
  VideoOutputSettings settings;
  settings.preview_wanted = true;
  settings.virtual_camera_output = true;
  return settings;
}

// A video path publishing under names of its own, started at `t0`.
class PathFixture {
 public:
  explicit PathFixture(bool section_available = true, std::uint32_t requested_fps = 30)
      : names_(section_available ? SharedFrameNames{test_support::unique_object_name("QxTestPathSect"), test_support::unique_object_name("QxTestPathEvt")}
                                 : SharedFrameNames{"No/Section", "No/Event"}),
        path_(FramePublisher::open(names_), requested_fps, platform_) {
    path_.start(t0);
  }
  ~PathFixture() {
    platform::SharedMemory::remove(names_.section);
    platform::NamedEvent::remove(names_.event);
  }

  VideoPath& path() { return path_; }
  const SharedFrameNames& names() const { return names_; }
  RecordingPlatform& platform() { return *platform_; }
  VideoBatchResult push(const std::vector<StreamFrame>& frames, const VideoOutputSettings& settings,
                        Clock::duration since_start = 100ms) {
    return path_.push_batch(frames, settings, t0 + since_start);
  }
  // What a reader of the section sees now.
  SharedFrameRead read(Pixels& pixels) {
    auto reader = SharedFrameReader::open_read_only(names_.section);
    EXPECT_TRUE(reader) << reader.error();
    return reader ? reader->read_latest(pixels) : SharedFrameRead{sf::PictureState::kInvalid};
  }

  const void* raw_section() {
    if (!raw_) {
      auto opened = platform::SharedMemory::open_read_only(names_.section, sf::kSectionSize);
      EXPECT_TRUE(opened) << opened.error();
      if (!opened) return nullptr;
      raw_.emplace(std::move(opened).value());
    }
    return raw_->data();
  }

  const Clock::time_point t0 = Clock::now();

 private:
  std::shared_ptr<RecordingPlatform> platform_ = std::make_shared<RecordingPlatform>();
  SharedFrameNames names_;
  VideoPath path_;
  std::optional<platform::SharedMemory> raw_;
};

// ---- batching ------------------------------------------------------------------------

TEST(VideoPath, DecodesFromTheNewestKeyFrameAndAsksForThePicturesThatCount) {
  struct Case {
    std::string frames;
    bool watched;
    std::string fed;  // tags in decoding order; * = a picture was asked for
    std::uint64_t presented;
  };
  const Case cases[] = {
      {"ckdd", true, "0 1 2 3*", 1},  // three pictures from the start: only the last is made
      {"ddckd", true, "2 3* 4*", 2},  // the two leading deltas are never decoded
      {"dcdk", true, "1 3*", 1},      // the config before the start is fed; the delta after it is not
      {"kdkd", true, "2* 3*", 2},     // the newest key frame wins
      {"dddd", true, "0 1 2 3*", 1},  // no key frame: everything
      {"ckdd", false, "0 1 2 3", 3},  // nobody watches: no picture, the pacing still counts
  };
  for (const Case& c : cases) {
    PathFixture fixture;
    VideoOutputSettings settings = watched();
    settings.preview_wanted = settings.virtual_camera_output = c.watched;
    const VideoBatchResult result = fixture.push(batch(c.frames), settings);
    EXPECT_EQ(fixture.platform().fed, c.fed) << c.frames;
    if (c.watched) {
      EXPECT_EQ(result.frame_sequence, c.presented) << c.frames;
      EXPECT_EQ(result.decoder_label, "Test Platform (H.264)") << c.frames;
    } else {
      EXPECT_FALSE(result.frame_sequence) << c.frames;  // stored only with a picture
      EXPECT_FALSE(result.decoder_label) << c.frames;
    }
  }
}

TEST(VideoPath, AnEmptyBatchChangesNothing) {
  PathFixture fixture;
  const VideoBatchResult result = fixture.push({}, watched(), 10s);
  EXPECT_FALSE(result.changes_state());
  EXPECT_EQ(fixture.platform().fed, "");
}

// ---- pacing --------------------------------------------------------------------------

TEST(VideoPath, PacesOneFramePerBatchAtTheStreamRate) {
  struct Frame {
    std::uint64_t timestamp_ms;  // 0: the frame carries no timestamp
    Clock::duration arrives;     // after the session clock's start
  };
  struct Case {
    const char* name;
    std::uint32_t stream_fps;
    std::vector<Frame> frames;
    std::vector<bool> presented;
  };
  const Case cases[] = {
      {"30 fps: 10 ms after a picture is too early", 30, {{5000, 0ms}, {5010, 0ms}, {5040, 0ms}}, {true, false, true}},
      {"no timestamp: the session clock paces", 30, {{0, 0ms}, {0, 10ms}, {0, 40ms}}, {true, false, true}},
      {"35 ms apart fit 30 fps", 30, {{5000, 0ms}, {5035, 0ms}}, {true, true}},
      {"15 fps is paced as 24: 35 ms is too early", 15, {{5000, 0ms}, {5035, 0ms}}, {true, false}},
      {"backwards in time starts afresh", 30, {{5000, 0ms}, {4000, 0ms}}, {true, true}},
  };
  for (const Case& c : cases) {
    PathFixture fixture;
    VideoOutputSettings settings = watched();
    settings.stream_fps = c.stream_fps;
    std::vector<bool> presented;
    for (const Frame& frame : c.frames) {
      const VideoBatchResult result = fixture.push({video_frame('k', 1, frame.timestamp_ms * 1000)}, settings, frame.arrives);
      // A frame the pacing drops makes no picture: the batch stores no sequence.
      presented.push_back(result.frame_sequence.has_value());
    }
    EXPECT_EQ(presented, c.presented) << c.name;
  }
}

TEST(VideoPath, FollowsTheFrameRateItIsGiven) {
  struct Case {
    std::uint32_t requested, effective;
  };
  for (const Case c : {Case{10, 24}, Case{60, 60}, Case{200, 120}}) {
    PathFixture fixture(true, c.requested);
    EXPECT_EQ(fixture.path().frame_rate(), c.effective) << c.requested;
  }
  PathFixture fixture;
  fixture.path().set_frame_rate(15);  // a stream profile command, before the phone reacts
  EXPECT_EQ(fixture.path().frame_rate(), 24u);
  VideoOutputSettings settings = watched();
  settings.stream_fps = 90;  // the camera state's rate wins at the next batch
  fixture.push(batch("k"), settings);
  EXPECT_EQ(fixture.path().frame_rate(), 90u);
}

// ---- orientation, publication and preview ---------------------------------------------

TEST(VideoPath, PublishesOrientedPicturesAndPreviewsThem) {
  struct Case {
    const char* name;
    std::uint16_t rotation;
    bool mirror_horizontal, mirror_vertical;
    bool output_on, preview_wanted, section_available;
    std::uint32_t width, height;          // the decoded picture
    bool published;                       // a reader finds it in the section
    bool preview;                         // a new preview picture
    std::optional<bool> camera_active;    // what the result says of the virtual camera
    bool empties_slot;
  };
  const Case cases[] = {
      {"upright", 0, false, false, true, true, true, 3, 2, true, true, true, false},
      {"a quarter turn", 90, false, false, true, true, true, 3, 2, true, true, true, false},
      {"450 degrees turn like 90", 450, false, false, true, true, true, 3, 2, true, true, true, false},
      {"45 degrees stay upright", 45, false, false, true, true, true, 3, 2, true, true, true, false},
      {"both mirrors", 0, true, true, true, true, true, 3, 2, true, true, true, false},
      {"output off: section cleared, preview oriented here", 270, true, false, false, true, true, 3, 2, false, true,
       false, false},
      {"preview hidden: published, slot emptied", 90, false, false, true, false, true, 3, 2, true, false, true, true},
      {"no section: the preview goes on", 90, false, true, true, true, false, 3, 2, false, true, false, false},
      {"too large for the section: neither published nor previewed", 0, false, false, true, true, true, 3841, 1,
       false, false, false, false},
      {"too large but output off: previewed", 0, false, false, false, true, true, 3841, 1, false, true, false, false},
  };
  for (const Case& c : cases) {
    PathFixture fixture(c.section_available);
    fixture.platform().width = c.width;
    fixture.platform().height = c.height;
    VideoOutputSettings settings;
    settings.rotation_deg = c.rotation;
    settings.mirror_horizontal = c.mirror_horizontal;
    settings.mirror_vertical = c.mirror_vertical;
    settings.virtual_camera_output = c.output_on;
    settings.preview_wanted = c.preview_wanted;
    VideoBatchResult result = fixture.push({video_frame('k', 7, 1'000'000)}, settings);

    const Pixels source = picture_of(7, c.width, c.height);
    const PictureSize size = oriented_size(c.width, c.height, c.rotation % 360);
    Pixels oriented(source.size());
    ASSERT_TRUE(orient(source, c.width, c.height, c.rotation % 360, c.mirror_horizontal, c.mirror_vertical, oriented));

    if (c.section_available) {
      Pixels pixels;
      const SharedFrameRead read = fixture.read(pixels);
      EXPECT_EQ(read.state == sf::PictureState::kPicture, c.published) << c.name;
      if (c.published) {
        EXPECT_EQ((PictureSize{read.width, read.height}), size) << c.name;
        EXPECT_EQ(pixels, oriented) << c.name;
        EXPECT_EQ(read.sequence, 1u) << c.name;
      }
    } else {
      EXPECT_EQ(fixture.path().publisher_error(), "invalid shared memory name") << c.name;
    }
    ASSERT_EQ(result.preview.has_value(), c.preview) << c.name;
    if (c.preview && size.width <= kPreviewMaxSide) {
      EXPECT_EQ((PictureSize{result.preview->width, result.preview->height}), size) << c.name;
      EXPECT_EQ(result.preview->pixels, oriented) << c.name;  // small enough to stay as it is
    } else if (c.preview) {
      EXPECT_EQ((PictureSize{result.preview->width, result.preview->height}), preview_size(size.width, size.height))
          << c.name;
    }
    EXPECT_EQ(result.virtual_camera_active, c.camera_active) << c.name;
    EXPECT_EQ(result.empty_preview_slot, c.empties_slot) << c.name;
    EXPECT_EQ(result.repaint, c.preview_wanted) << c.name;
  }
}

// Planes handed out by the decoder are converted straight into the slot (or,
// turned or mirrored, into a picture that is then oriented); either way the
// section and the preview must hold exactly what converting to RGBA first
// and orienting that gave. 37 x 22 has rows of two full vector steps and a
// tail, and rows that do not start on a cache line.
TEST(VideoPath, PlanesFromTheDecoderLookExactlyAsConvertedPicturesInEveryOrientation) {
  constexpr std::uint32_t kWidth = 37;
  constexpr std::uint32_t kHeight = 22;
  const YuvFixture fixture_picture(7, kWidth, kHeight);
  Pixels converted(std::size_t{kWidth} * kHeight * 4);
  convert_bt601_to_rgba(fixture_picture.planes(), converted.data());
  for (const bool output_on : {true, false}) {
    for (const std::uint16_t rotation : {0, 90, 180, 270}) {
      for (const int mirrors : {0, 1, 2, 3}) {
        const bool mirror_horizontal = (mirrors & 1) != 0;
        const bool mirror_vertical = (mirrors & 2) != 0;
        const std::string name = std::to_string(rotation) + (mirror_horizontal ? " h" : "") +
                                 (mirror_vertical ? " v" : "") + (output_on ? " published" : " preview only");
        PathFixture fixture;
        fixture.platform().planes = true;
        fixture.platform().width = kWidth;
        fixture.platform().height = kHeight;
        VideoOutputSettings settings = watched();
        settings.rotation_deg = rotation;
        settings.mirror_horizontal = mirror_horizontal;
        settings.mirror_vertical = mirror_vertical;
        settings.virtual_camera_output = output_on;
        const VideoBatchResult result = fixture.push({video_frame('k', 7, 1'000'000)}, settings);

        Pixels expected(converted.size());
        ASSERT_TRUE(orient(converted, kWidth, kHeight, rotation, mirror_horizontal, mirror_vertical, expected));
        const PictureSize size = oriented_size(kWidth, kHeight, rotation);
        Pixels pixels;
        const SharedFrameRead read = fixture.read(pixels);
        if (output_on) {
          ASSERT_EQ(read.state, sf::PictureState::kPicture) << name;
          EXPECT_EQ((PictureSize{read.width, read.height}), size) << name;
          EXPECT_EQ(pixels, expected) << name;
        } else {
          EXPECT_NE(read.state, sf::PictureState::kPicture) << name;
        }
        ASSERT_TRUE(result.preview) << name;
        EXPECT_EQ(result.preview->pixels, expected) << name;  // small enough to stay as it is
        EXPECT_EQ(result.decoder_label, "Test Platform (H.264)") << name;
      }
    }
  }
}

TEST(VideoPath, PicturesAlternateSlotsAndCarryTheirTimestampAndRate) {
  PathFixture fixture;
  VideoOutputSettings settings = watched();
  settings.stream_fps = 60;  // the camera state's rate goes into every slot
  Pixels pixels;
  for (std::uint64_t n = 1; n <= 3; ++n) {
    fixture.push({video_frame('k', static_cast<std::uint8_t>(n), n * 1'000'000)}, settings, std::chrono::seconds(n));
    const SharedFrameRead read = fixture.read(pixels);
    ASSERT_EQ(read.state, sf::PictureState::kPicture);
    EXPECT_EQ(read.sequence, n);
    EXPECT_EQ(pixels, picture_of(static_cast<std::uint8_t>(n), 3, 2));
    const sf::HeaderSnapshot header = sf::load_header(*sf::header_of(fixture.raw_section()));
    EXPECT_EQ(header.active_slot, n % 2);  // 1, 0, 1
    const sf::SharedFrameSlot& slot = *sf::slot_of(fixture.raw_section(), header.active_slot);
    EXPECT_EQ(slot.fps.load(), 60u);
    EXPECT_EQ(slot.timestamp.load(), n * 1'000'000);
  }
}

TEST(VideoPath, OutputSwitchedOffOrClosedLeavesNoPictureInTheSection) {
  PathFixture fixture;
  Pixels pixels;
  fixture.push(batch("k"), watched());
  ASSERT_EQ(fixture.read(pixels).state, sf::PictureState::kPicture);

  // Output off and a batch without a picture (pacing drops it): cleared all the same.
  VideoOutputSettings off = watched();
  off.virtual_camera_output = false;
  fixture.push({video_frame('k', 1, 1'000'001)}, off);
  EXPECT_EQ(fixture.read(pixels).state, sf::PictureState::kNone);

  fixture.push({video_frame('k', 2, 2'900'000)}, watched(), 2s);
  ASSERT_EQ(fixture.read(pixels).state, sf::PictureState::kPicture);
  // A camera still open keeps the section past the close and sees no picture.
  auto camera = SharedFrameReader::open_read_only(fixture.names().section);
  ASSERT_TRUE(camera) << camera.error();
  fixture.path().close();
  EXPECT_EQ(camera->read_latest(pixels).state, sf::PictureState::kNone);
  EXPECT_FALSE(fixture.push(batch("k"), watched(), 3s).changes_state());  // a closed path does nothing
}

// ---- statistics and the result ---------------------------------------------------------

TEST(VideoPath, StatisticsComeWithTheFirstBatchHalfASecondIn) {
  PathFixture fixture;
  VideoBatchResult early = fixture.push(batch("ck"), watched(), 400ms);
  EXPECT_FALSE(early.statistics);
  VideoOutputSettings hidden;  // nobody watches: figures still come, with the camera's state
  VideoBatchResult later = fixture.push({video_frame('d', 2, 1'640'000)}, hidden, 1000ms);
  ASSERT_TRUE(later.statistics);
  // Two pictures (the configuration frame only adds bytes), three bytes, one second.
  EXPECT_FLOAT_EQ(later.statistics->received_fps, 2.0f);
  EXPECT_FLOAT_EQ(later.statistics->presented_fps, 2.0f);
  EXPECT_EQ(later.statistics->bitrate_kbps, 0u);  // 24 bit/s
  EXPECT_EQ(later.virtual_camera_active, false);
  EXPECT_FALSE(later.repaint);
}

// ---- late pictures -------------------------------------------------------------------

// A phone filming at 30 fps whose pictures reach a receiver that, between 2 s
// and 8 s, needs 45 ms to decode each one: without a bound the delay grows by
// 12 ms a picture for as long as the overload lasts. Time is scripted: the
// receiver takes a batch of everything that arrived by the moment it is free
// again, and is busy 45 ms (10 ms outside the overload) per payload it fed to
// the decoder. The phone sends a key frame every 4 s, and right after a
// request_keyframe reaches it.
TEST(VideoPath, LatePicturesAreDroppedToAFreshKeyFrameRequestedAtMostOncePerSecond) {
  using std::chrono::microseconds;
  constexpr microseconds kInterval{33'333};
  constexpr microseconds kNetwork = 5ms;
  constexpr std::uint64_t kPhoneClock = 1'700'000'000'000'000;  // the phone's clock, unrelated to ours
  const auto overloaded = [](Clock::duration t) { return t >= 2s && t < 8s; };

  PathFixture fixture;
  RecordingPlatform& platform = fixture.platform();
  struct Sent {
    StreamFrame frame;
    Clock::duration captured;
    bool key;
  };
  std::vector<Sent> sent;
  constexpr Clock::duration kNoRequest = Clock::duration::max();
  Clock::duration key_wanted_from = kNoRequest;  // a request reaches the phone at this time
  std::vector<Clock::duration> requests;
  std::size_t next_unread = 0;
  Clock::duration free_at{};
  std::uint64_t dropped = 0;
  bool dropping = false;         // pictures were dropped since the last decoded one
  bool recovered_cleanly = true;  // after 9 s: nothing dropped, every picture shown

  for (std::uint32_t index = 0; index < 12 * 30; ++index) {
    const Clock::duration captured = index * kInterval;
    const bool key = index % 120 == 0 || captured >= key_wanted_from;
    if (key) key_wanted_from = kNoRequest;
    sent.push_back({video_frame(key ? 'k' : 'd', static_cast<std::uint8_t>(index),
                                kPhoneClock + static_cast<std::uint64_t>(
                                                std::chrono::duration_cast<microseconds>(captured).count())),
                    captured, key});
    // The receiver handles batches until the next picture arrives.
    const Clock::duration next_arrival = (index + 1) * kInterval + kNetwork;
    while (next_unread < sent.size()) {
      const Clock::duration now = std::max(free_at, sent[next_unread].captured + kNetwork);
      if (now >= next_arrival) break;
      std::vector<StreamFrame> frames;
      std::vector<std::size_t> indices;
      for (; next_unread < sent.size() && sent[next_unread].captured + kNetwork <= now; ++next_unread) {
        frames.push_back(sent[next_unread].frame);
        indices.push_back(next_unread);
      }
      const std::size_t fed_before = platform.fed_count;
      const std::size_t asked_before = platform.asked.size();
      const VideoBatchResult result = fixture.push(frames, watched(), now);
      const std::size_t fed = platform.fed_count - fed_before;
      free_at = now + (overloaded(now) ? 45ms : 10ms) * fed + 1ms;

      if (result.request_keyframe) {
        if (!requests.empty()) {
          EXPECT_GE(now - requests.back(), 1s) << "a second request within a second";
        }
        requests.push_back(now);
        key_wanted_from = now + kNetwork;
      }
      if (result.statistics) {
        EXPECT_GE(result.statistics->dropped_frames, dropped);
        dropped = result.statistics->dropped_frames;
      }
      const bool decoded_any = fed > 0;
      if (!decoded_any && !frames.empty()) dropping = true;
      for (std::size_t a = asked_before; a < platform.asked.size(); ++a) {
        // The picture shown is the batch's one whose tag came back; find it among the batch.
        for (const std::size_t sent_index : indices) {
          if (static_cast<std::uint8_t>(sent_index) != platform.asked[a]) continue;
          EXPECT_LE(now - sent[sent_index].captured, kNetwork + LatencyGuard::kBound)
              << "picture " << sent_index << " shown too late";
          if (dropping) {
            EXPECT_TRUE(sent[sent_index].key) << "after dropping, picture " << sent_index << " is no key frame";
          }
        }
        dropping = false;
      }
      if (now >= 9s && (fed < frames.size() || platform.asked.size() == asked_before)) recovered_cleanly = false;
    }
  }
  EXPECT_FALSE(requests.empty()) << "the overload never asked for a key frame";
  for (const Clock::duration request : requests) EXPECT_LT(request, 9s) << "a request after the overload";
  EXPECT_GT(dropped, 0u) << "drops are counted in the statistics";
  EXPECT_TRUE(recovered_cleanly) << "a second after the overload every picture is shown again";
}

// ---- a network slower than the stream ---------------------------------------------------

// A phone filming at 30 fps at 4000 kbps over a link that carries 3000 kbps:
// pictures queue up in the network, each arriving later than the one before,
// and nothing the receiver drops shortens that queue. Time is scripted: a
// picture leaves the phone when it is captured and crosses the link after
// the ones before it, taking its size at the phone's bitrate of that moment;
// the receiver takes each as it arrives. A request reaches the phone 5 ms
// after the receiver sends it and applies to the pictures captured from then
// on; the phone sends a key frame every second and when asked.
TEST(VideoPath, ANetworkSlowerThanTheStreamGetsALowerBitrateAndPunctualPictures) {
  using std::chrono::microseconds;
  constexpr microseconds kInterval{33'333};
  constexpr microseconds kPropagation = 5ms;
  constexpr std::uint64_t kLinkKbps = 3000;
  constexpr std::uint32_t kCeiling = 4000;
  constexpr std::uint64_t kPhoneClock = 1'700'000'000'000'000;

  PathFixture fixture;
  fixture.path().set_bitrate_ceiling(kCeiling, fixture.t0);
  RecordingPlatform& platform = fixture.platform();
  std::uint32_t phone_kbps = kCeiling;
  std::vector<std::pair<Clock::duration, std::uint32_t>> bitrate_from;  // requests on their way
  Clock::duration key_from = Clock::duration::max();
  Clock::duration link_free{};
  std::vector<std::uint32_t> requested;
  std::vector<Clock::duration> late_shown;  // arrival minus capture of the pictures shown from 10 s on
  std::size_t arrived_late_phase = 0;

  for (std::uint32_t index = 0; index < 40 * 30; ++index) {
    const Clock::duration captured = index * kInterval;
    while (!bitrate_from.empty() && bitrate_from.front().first <= captured) {
      phone_kbps = bitrate_from.front().second;
      bitrate_from.erase(bitrate_from.begin());
    }
    const bool key = index % 30 == 0 || captured >= key_from;
    if (key) key_from = Clock::duration::max();
    const microseconds on_the_wire(std::uint64_t{phone_kbps} * 1000 / 30 * 1'000'000 / (kLinkKbps * 1000));
    link_free = std::max(link_free, captured) + on_the_wire;
    const Clock::duration arrival = link_free + kPropagation;
    const std::uint64_t stamp =
        kPhoneClock + static_cast<std::uint64_t>(std::chrono::duration_cast<microseconds>(captured).count());

    const std::size_t asked_before = platform.asked.size();
    const VideoBatchResult result =
        fixture.push({video_frame(key ? 'k' : 'd', static_cast<std::uint8_t>(index), stamp)}, watched(), arrival);
    if (arrival >= 10s) {
      ++arrived_late_phase;
      if (platform.asked.size() > asked_before) late_shown.push_back(arrival - captured);
    }
    if (result.request_keyframe) key_from = std::min(key_from, arrival + kPropagation);
    if (result.set_bitrate_kbps) {
      requested.push_back(*result.set_bitrate_kbps);
      bitrate_from.emplace_back(arrival + kPropagation, *result.set_bitrate_kbps);
      EXPECT_TRUE(result.status_detail);
      if (requested.size() == 1) {
        EXPECT_EQ(result.status_detail, "Bitrate lowered to 2800 kbps: slow network");
      }
    }
  }
  ASSERT_FALSE(requested.empty()) << "the bitrate was never lowered";
  EXPECT_LT(requested.front(), kLinkKbps) << "the first step goes below what the link carries";
  for (const std::uint32_t kbps : requested) {
    EXPECT_GE(kbps, BitrateGovernor::kFloorKbps);
    EXPECT_LE(kbps, kCeiling);
  }
  // From 10 s on: most pictures are shown, and 99 % of them at most 500 ms
  // after their capture.
  ASSERT_FALSE(late_shown.empty());
  EXPECT_GT(late_shown.size() * 10, arrived_late_phase * 8) << late_shown.size() << " of " << arrived_late_phase;
  std::sort(late_shown.begin(), late_shown.end());
  const Clock::duration p99 = late_shown[late_shown.size() * 99 / 100];
  EXPECT_LE(p99, 500ms) << std::chrono::duration_cast<std::chrono::milliseconds>(p99).count() << " ms";
}

// ---- a lossy link and a phone that keeps its bitrate -------------------------------------

// A phone filming at 30 fps (a key frame every second, and right after a
// request) over a scripted link: `arrival(index, captured, kbps)` says when
// picture `index`, captured at `captured` while the phone sends `kbps`,
// reaches the receiver (in order). The receiver takes each batch of what
// arrived by the time of the next event and releases held pictures when
// they are due. What the test sees: the pictures shown (capture time and
// when), the bitrates asked for and the status lines.
struct ScriptedRun {
  std::vector<std::pair<Clock::duration, Clock::duration>> shown;  // (captured, shown at)
  std::vector<std::uint32_t> requested;
  std::vector<std::string> details;
};

ScriptedRun run_link(Clock::duration length, std::uint32_t phone_kbps, bool phone_follows,
                     const std::function<Clock::duration(std::uint32_t, Clock::duration, std::uint32_t)>& arrival) {
  using std::chrono::microseconds;
  constexpr microseconds kInterval{33'333};
  constexpr std::uint64_t kPhoneClock = 1'700'000'000'000'000;
  PathFixture fixture;
  fixture.path().set_bitrate_ceiling(phone_kbps, fixture.t0);
  RecordingPlatform& platform = fixture.platform();
  struct Sent {
    StreamFrame frame;
    Clock::duration captured;
    Clock::duration arrives;
  };
  std::vector<Sent> sent;
  std::uint32_t kbps = phone_kbps;
  Clock::duration key_from = Clock::duration::max();
  Clock::duration previous_arrival{};
  ScriptedRun run;
  std::size_t next_unread = 0;
  const auto note = [&](const VideoBatchResult& result, Clock::duration now, std::size_t asked_before) {
    for (std::size_t a = asked_before; a < platform.asked.size(); ++a) {
      for (const Sent& s : sent) {
        if (static_cast<std::uint8_t>(s.frame.payload.data()[0]) == platform.asked[a] && s.arrives <= now) {
          run.shown.emplace_back(s.captured, now);
        }
      }
    }
    if (result.request_keyframe) key_from = std::min(key_from, now + 5ms);
    if (result.set_bitrate_kbps) {
      run.requested.push_back(*result.set_bitrate_kbps);
      if (phone_follows) kbps = *result.set_bitrate_kbps;
    }
    if (result.status_detail) run.details.push_back(*result.status_detail);
  };
  for (std::uint32_t index = 0; index * kInterval < length; ++index) {
    const Clock::duration captured = index * kInterval;
    const bool key = index % 30 == 0 || captured >= key_from;
    if (key) key_from = Clock::duration::max();
    const Clock::duration arrives = std::max(previous_arrival, arrival(index, captured, kbps));
    previous_arrival = arrives;
    // Tags repeat every 256 pictures; a picture is found by its tag among those arrived.
    sent.push_back({video_frame(key ? 'k' : 'd', static_cast<std::uint8_t>(index),
                                kPhoneClock + static_cast<std::uint64_t>(
                                                  std::chrono::duration_cast<microseconds>(captured).count())),
                    captured, arrives});
    if (sent.size() > 200) {
      sent.erase(sent.begin());
      --next_unread;
    }
    // Held pictures due before this one arrives, then its batch.
    while (const auto due = fixture.path().next_due()) {
      const Clock::duration at = *due - fixture.t0;
      if (at >= arrives) break;
      const std::size_t asked_before = platform.asked.size();
      note(fixture.path().release_due(watched(), *due), at, asked_before);
    }
    std::vector<StreamFrame> frames;
    for (; next_unread < sent.size() && sent[next_unread].arrives <= arrives; ++next_unread) {
      frames.push_back(sent[next_unread].frame);
    }
    const std::size_t asked_before = platform.asked.size();
    note(fixture.push(frames, watched(), arrives), arrives, asked_before);
  }
  return run;
}

// Pictures shown per second of the receiver's clock from `from` on, and the
// longest time without a new one.
std::pair<double, Clock::duration> smoothness(const ScriptedRun& run, Clock::duration from, Clock::duration to) {
  std::size_t count = 0;
  Clock::duration last = from, longest{};
  for (const auto& [captured, at] : run.shown) {
    if (at < from || at > to) continue;
    ++count;
    longest = std::max(longest, at - last);
    last = at;
  }
  longest = std::max(longest, to - last);
  return {static_cast<double>(count) / std::chrono::duration<double>(to - from).count(), longest};
}

// A lossy path: 80 +- 15 ms, and a retransmission every 700 ms that holds the
// stream up 300 ms. The pictures held up are shown in turn (the playout
// delay), not only the newest of each burst: the stream stays smooth, young
// enough, and at the phone's bitrate.
TEST(VideoPath, ALossyPathIsShownSmoothly) {
  std::uint32_t seed = 99;
  const ScriptedRun run = run_link(30s, 4000, true, [&](std::uint32_t, Clock::duration t, std::uint32_t) {
    seed = seed * 1664525u + 1013904223u;
    const Clock::duration jitter = std::chrono::milliseconds(static_cast<int>(seed >> 24) % 31 - 15);
    const Clock::duration stall_start = t - t % 700ms;
    if (t >= 2s && t - stall_start < 300ms) return stall_start + 300ms + 80ms;
    return t + 80ms + jitter;
  });
  const auto [fps, longest] = smoothness(run, 10s, 30s);
  EXPECT_GE(fps, 27.0);
  EXPECT_LE(fps, 30.5);
  EXPECT_LE(longest, 100ms) << std::chrono::duration_cast<std::chrono::milliseconds>(longest).count() << " ms";
  std::vector<Clock::duration> ages;
  for (const auto& [captured, at] : run.shown) {
    if (at >= 10s) ages.push_back(at - captured);
  }
  ASSERT_FALSE(ages.empty());
  std::sort(ages.begin(), ages.end());
  EXPECT_LE(ages[ages.size() * 99 / 100], 500ms);
  EXPECT_TRUE(run.requested.empty()) << "the playout absorbs the stalls; the bitrate stays";
}

// After a 3.5 s outage the backlog arrives at once: it is dropped, and the
// pictures after it are shown as they come, not held back by a delay learned
// from the backlog's ages.
TEST(VideoPath, AfterAnOutageThePicturesAreYoungAtOnce) {
  const ScriptedRun run = run_link(15s, 4000, true, [](std::uint32_t, Clock::duration t, std::uint32_t) {
    if (t >= 5s && t < 8500ms) return Clock::duration(8500ms);
    return t + 5ms;
  });
  const auto first = std::find_if(run.shown.begin(), run.shown.end(),
                                  [](const auto& shown) { return shown.second >= 8500ms && shown.first >= 8500ms; });
  ASSERT_NE(first, run.shown.end()) << "nothing shown after the outage";
  EXPECT_LE(first->second - first->first, 100ms)
      << std::chrono::duration_cast<std::chrono::milliseconds>(first->second - first->first).count() << " ms old";
  const auto [fps, longest] = smoothness(run, 10s, 15s);
  EXPECT_GE(fps, 27.0);
  for (const auto& [captured, at] : run.shown) {
    if (at >= 10s) {
      EXPECT_LE(at - captured, 100ms) << "a picture held back long after the outage";
    }
  }
}

// A phone that keeps 4000 kbps on a link that carries 1500: the queue grows
// without end and no picture is ever young. The newest key frame is shown
// about once a second, and the status says why.
TEST(VideoPath, APhoneThatKeepsItsBitrateOnASlowLinkStillShowsKeyFrames) {
  using std::chrono::microseconds;
  Clock::duration link_free{};
  const ScriptedRun run = run_link(20s, 4000, false, [&](std::uint32_t, Clock::duration t, std::uint32_t kbps) {
    const microseconds on_the_wire(std::uint64_t{kbps} * 1000 / 30 * 1'000'000 / 1'500'000);
    link_free = std::max(link_free, t) + on_the_wire;
    return link_free + 5ms;
  });
  EXPECT_FALSE(run.requested.empty()) << "the receiver asked for less";
  const auto [fps, longest] = smoothness(run, 5s, 20s);
  EXPECT_GT(fps, 0.5);
  EXPECT_LE(longest, 2500ms) << std::chrono::duration_cast<std::chrono::milliseconds>(longest).count() << " ms";
  EXPECT_TRUE(std::any_of(run.details.begin(), run.details.end(), [](const std::string& detail) {
    return detail.rfind("The network is slower than the phone's stream (", 0) == 0 && detail.find(" kbps arriving, ") != std::string::npos;
  })) << (run.details.empty() ? "no status" : run.details.back());
}

// ---- decode failures -------------------------------------------------------------------

// An HEVC decoder that fails keeps being used; each failure is counted, and
// the phone is asked for a key frame at once, then at most once a second.
TEST(VideoPath, DecodeFailuresAreCountedAndAskForAKeyFrameAtMostOncePerSecond) {
  PathFixture fixture;
  fixture.platform().failing = {1, 2, 5};
  struct Step {
    std::uint8_t tag;
    Clock::duration at;
    bool request;  // a key frame is asked for after this batch
  };
  const Step steps[] = {
      {0, 100ms, false},   // decodes
      {1, 200ms, true},    // fails: ask at once
      {2, 500ms, false},   // fails again within the second: counted, not asked
      {3, 1300ms, true},   // decodes, but the failure at 500 ms is still unanswered
      {4, 1400ms, false},  // decodes: nothing left to ask for
      {5, 1500ms, false},  // fails within the second after the last request
      {6, 2000ms, false},  // decodes; its statistics count the three failures
  };
  std::optional<StreamStatistics> last;
  for (const Step& step : steps) {
    const VideoBatchResult result =
        fixture.push({video_frame('k', step.tag, captured_at(step.at), VideoCodec::Hevc)}, watched(), step.at);
    EXPECT_EQ(result.request_keyframe, step.request) << "tag " << int(step.tag);
    if (result.statistics) last = result.statistics;
  }
  ASSERT_TRUE(last);
  EXPECT_EQ(last->decode_errors, 3u);
  EXPECT_GE(last->decode_ms, 0.0f);
  EXPECT_EQ(fixture.platform().fed, "0* 1* 2* 3* 4* 5* 6*");
}

// The platform's H.264 decoder fails: OpenH264 takes over for the session,
// and needs a key frame to start from.
TEST(VideoPath, TheH264FallbackAsksForAKeyFrame) {
  PathFixture fixture;
  fixture.platform().failing = {1};
  EXPECT_FALSE(fixture.push({video_frame('k', 0, captured_at(100ms))}, watched(), 100ms).request_keyframe);
  EXPECT_TRUE(fixture.push({video_frame('d', 1, captured_at(200ms))}, watched(), 200ms).request_keyframe);
  const VideoBatchResult later = fixture.push({video_frame('d', 2, captured_at(600ms))}, watched(), 600ms);
  EXPECT_FALSE(later.request_keyframe);  // within the second
  EXPECT_EQ(fixture.platform().fed, "0* 1*");  // the platform decoder is not used again
  ASSERT_TRUE(later.statistics);
  // The failed platform payload counts once; OpenH264 cannot start on a delta
  // (and these one-byte payloads are no H.264 at all).
  EXPECT_EQ(later.statistics->decode_errors, 2u);
}

}  // namespace
}  // namespace quillonex::desktop
