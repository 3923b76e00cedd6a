#include "desktop/publish/frame_publisher.h"

#include <chrono>
#include <cstring>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "desktop/publish/orient.h"
#include "desktop/publish/shared_frame_reader.h"
#include "platform/named_event.h"
#include "platform/shared_memory.h"
#include "shared/shared_frame.h"
#include "tests/support/object_names.h"

namespace quillonex::desktop {
namespace {

namespace sf = shared_frame;
using namespace std::chrono_literals;
using Pixels = std::vector<std::uint8_t>;

Pixels gradient(std::uint32_t width, std::uint32_t height, std::uint8_t tag) {
  Pixels pixels(std::size_t{width} * height * 4);
  for (std::size_t i = 0; i < pixels.size(); ++i) pixels[i] = static_cast<std::uint8_t>(i * 7 + tag);
  return pixels;
}

RgbaView view_of(const Pixels& pixels, std::uint32_t width, std::uint32_t height) {
  return RgbaView{pixels, width, height};
}

// Section and event under names of this test only, plus a raw read-only
// view of the section to check the bytes readers see.
class FramePublisherTest : public ::testing::Test {
 protected:
  FramePublisherTest() {
    names_.section = test_support::unique_object_name("QuillonexTest_Section");
    names_.event = test_support::unique_object_name("QuillonexTest_Event");
    remove_names();
  }
  ~FramePublisherTest() override { remove_names(); }

  void remove_names() {
    platform::SharedMemory::remove(names_.section);
    platform::NamedEvent::remove(names_.event);
  }

  const void* raw_section() {
    if (!raw_) {
      auto opened = platform::SharedMemory::open_read_only(names_.section, sf::kSectionSize);
      EXPECT_TRUE(opened) << opened.error();
      raw_.emplace(std::move(opened).value());
    }
    return raw_->data();
  }
  sf::HeaderSnapshot header() { return sf::load_header(*sf::header_of(raw_section())); }
  const sf::SharedFrameSlot& slot(std::uint32_t index) { return *sf::slot_of(raw_section(), index); }

  SharedFrameRead read(Pixels& pixels) {
    auto reader = SharedFrameReader::open_read_only(names_.section);
    EXPECT_TRUE(reader) << reader.error();
    return reader->read_latest(pixels);
  }

  platform::NamedEvent frame_event() {
    auto event = platform::NamedEvent::create_or_open(names_.event);
    EXPECT_TRUE(event) << event.error();
    return std::move(event).value();
  }

  SharedFrameNames names_;
  std::optional<platform::SharedMemory> raw_;
};

TEST_F(FramePublisherTest, FreshSectionHoldsAValidHeaderWithoutPicture) {
  FramePublisher publisher = FramePublisher::open(names_);
  ASSERT_EQ(publisher.state(), FramePublisher::State::kWithEvent) << publisher.error();
  const auto* bytes = static_cast<const std::uint8_t*>(raw_section());
  const std::uint8_t magic_bytes[] = {0x32, 0x56, 0x58, 0x51, 2, 0, 0, 0};
  EXPECT_EQ(std::memcmp(bytes, magic_bytes, sizeof magic_bytes), 0);
  const sf::HeaderSnapshot fresh = header();
  EXPECT_EQ(fresh.has_frame, 0u);
  EXPECT_EQ(fresh.sequence, 0u);
  EXPECT_EQ(fresh.active_slot, 0u);
  Pixels pixels;
  EXPECT_EQ(read(pixels).state, sf::PictureState::kNone);
  EXPECT_FALSE(publisher.published_picture());
}

TEST_F(FramePublisherTest, PicturesAlternateSlotsWithRisingSequences) {
  FramePublisher publisher = FramePublisher::open(names_);
  const std::uint32_t expected_slots[] = {1, 0, 1, 0};
  for (std::uint64_t n = 1; n <= 4; ++n) {
    const Pixels frame = gradient(6, 5, static_cast<std::uint8_t>(n));
    ASSERT_TRUE(publisher.publish(view_of(frame, 6, 5), 0, false, false, 30, 1000 + n));
    const sf::HeaderSnapshot now = header();
    EXPECT_EQ(now.active_slot, expected_slots[n - 1]);
    EXPECT_EQ(now.has_frame, 1u);
    EXPECT_EQ(now.sequence, n);
    EXPECT_EQ(slot(now.active_slot).sequence.load(), n);

    Pixels pixels;
    const SharedFrameRead got = read(pixels);
    ASSERT_EQ(got.state, sf::PictureState::kPicture);
    EXPECT_EQ(got.sequence, n);
    EXPECT_EQ(pixels, frame);
  }
}

TEST_F(FramePublisherTest, SlotHeaderDescribesTheOrientedPicture) {
  struct Case {
    std::uint16_t rotation;
    std::uint32_t width, height;
  };
  // 450 behaves as 90; 45 is not a quarter turn and leaves the picture upright.
  const Case cases[] = {{90, 1080, 1920}, {450, 1080, 1920}, {45, 1920, 1080}, {180, 1920, 1080}};
  const Pixels frame = gradient(1920, 1080, 3);
  FramePublisher publisher = FramePublisher::open(names_);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.rotation);
    ASSERT_TRUE(publisher.publish(view_of(frame, 1920, 1080), c.rotation, false, false, 60, 123456789));
    const sf::SharedFrameSlot& written = slot(header().active_slot);
    EXPECT_EQ(written.width.load(), c.width);
    EXPECT_EQ(written.height.load(), c.height);
    EXPECT_EQ(written.stride.load(), c.width * 4);
    EXPECT_EQ(written.format.load(), 1u);
    EXPECT_EQ(written.fps.load(), 60u);
    EXPECT_EQ(written.reserved.load(), 1u);
    EXPECT_EQ(written.timestamp.load(), 123456789u);

    Pixels expected(frame.size());
    ASSERT_TRUE(orient(frame, 1920, 1080, c.rotation, false, false, expected));
    Pixels pixels;
    ASSERT_EQ(read(pixels).state, sf::PictureState::kPicture);
    EXPECT_EQ(pixels, expected);
    const auto preview = publisher.published_picture();
    ASSERT_TRUE(preview);
    EXPECT_EQ(preview->width, c.width);
    EXPECT_EQ(preview->height, c.height);
    EXPECT_TRUE(std::equal(preview->pixels.begin(), preview->pixels.end(), expected.begin(), expected.end()));
  }
}

TEST_F(FramePublisherTest, PicturesOutsideTheLimitsAreRefusedAndThePreviousOneStays) {
  struct Case {
    std::uint32_t width, height;
    std::uint16_t rotation;
    bool published;
  };
  const Case cases[] = {
      {3840, 2160, 0, true},    // the largest picture
      {2160, 3840, 0, true},    // the same, portrait
      {3841, 100, 0, false},    // one column too wide
      {100, 3841, 90, false},   // too wide once turned
      {3840, 3840, 0, false},   // each side fits, the product does not
      {3840, 2160, 90, true},
  };
  FramePublisher publisher = FramePublisher::open(names_);
  const Pixels first = gradient(16, 8, 1);
  ASSERT_TRUE(publisher.publish(view_of(first, 16, 8), 0, false, false, 30, 0));
  Pixels last_published = first;
  std::uint64_t sequence = 1;
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.width) + "x" + std::to_string(c.height));
    const Pixels frame = gradient(c.width, c.height, static_cast<std::uint8_t>(c.width));
    EXPECT_EQ(publisher.publish(view_of(frame, c.width, c.height), c.rotation, false, false, 30, 0), c.published);
    if (c.published) {
      ++sequence;
      last_published.resize(frame.size());
      ASSERT_TRUE(orient(frame, c.width, c.height, c.rotation, false, false, last_published));
    }
    Pixels pixels;
    const SharedFrameRead got = read(pixels);
    ASSERT_EQ(got.state, sf::PictureState::kPicture);
    EXPECT_EQ(got.sequence, sequence);
    EXPECT_TRUE(pixels == last_published);
  }
}

TEST_F(FramePublisherTest, FrameShorterThanItsSizeIsRefused) {
  FramePublisher publisher = FramePublisher::open(names_);
  const Pixels frame = gradient(8, 8, 0);
  EXPECT_FALSE(publisher.publish(RgbaView{std::span(frame).first(frame.size() - 4), 8, 8}, 0, false, false, 30, 0));
  EXPECT_EQ(header().has_frame, 0u);
}

TEST_F(FramePublisherTest, ZeroFpsIsStoredAsOne) {
  FramePublisher publisher = FramePublisher::open(names_);
  const Pixels frame = gradient(4, 4, 0);
  ASSERT_TRUE(publisher.publish(view_of(frame, 4, 4), 0, false, false, 0, 0));
  EXPECT_EQ(slot(header().active_slot).fps.load(), 1u);
}

TEST_F(FramePublisherTest, PublishAndClearSignalTheEvent) {
  platform::NamedEvent event = frame_event();
  FramePublisher publisher = FramePublisher::open(names_);
  const Pixels frame = gradient(4, 4, 0);
  ASSERT_TRUE(publisher.publish(view_of(frame, 4, 4), 0, false, false, 30, 0));
  EXPECT_EQ(event.wait(5s), platform::NamedEvent::WaitResult::kSignalled);

  const std::uint32_t slot_used = header().active_slot;
  publisher.clear();
  EXPECT_EQ(event.wait(5s), platform::NamedEvent::WaitResult::kSignalled);
  EXPECT_EQ(header().has_frame, 0u);
  // The slot keeps its picture, but readers ignore it.
  EXPECT_EQ(slot(slot_used).width.load(), 4u);
  Pixels pixels = {1, 2, 3};
  EXPECT_EQ(read(pixels).state, sf::PictureState::kNone);
  EXPECT_EQ(pixels, (Pixels{1, 2, 3}));
  EXPECT_FALSE(publisher.published_picture());

  // Clearing on every frame step keeps signalling.
  publisher.clear();
  EXPECT_EQ(event.wait(5s), platform::NamedEvent::WaitResult::kSignalled);
}

TEST_F(FramePublisherTest, CloseClearsSignalsAndStopsPublishing) {
  platform::NamedEvent event = frame_event();
  FramePublisher publisher = FramePublisher::open(names_);
  const Pixels frame = gradient(4, 4, 0);
  ASSERT_TRUE(publisher.publish(view_of(frame, 4, 4), 0, false, false, 30, 0));
  ASSERT_EQ(event.wait(5s), platform::NamedEvent::WaitResult::kSignalled);
  ASSERT_EQ(header().has_frame, 1u);  // the raw view holds the section past the close, as a camera would
  publisher.close();
  EXPECT_EQ(event.wait(5s), platform::NamedEvent::WaitResult::kSignalled);
  EXPECT_EQ(header().has_frame, 0u);
  EXPECT_FALSE(publisher.publish(view_of(frame, 4, 4), 0, false, false, 30, 0));
}

TEST_F(FramePublisherTest, ReopenWhileAReaderHoldsTheSectionRestartsSequences) {
  auto reader = [&] {
    FramePublisher first_session = FramePublisher::open(names_);
    const Pixels frame = gradient(4, 4, 1);
    for (int i = 0; i < 3; ++i) EXPECT_TRUE(first_session.publish(view_of(frame, 4, 4), 0, false, false, 30, 0));
    auto opened = SharedFrameReader::open_read_only(names_.section);
    EXPECT_TRUE(opened);
    return std::move(opened).value();
  }();  // the first publisher is closed here
  Pixels pixels;
  EXPECT_EQ(reader.read_latest(pixels).state, sf::PictureState::kNone);

  FramePublisher second_session = FramePublisher::open(names_);
  EXPECT_EQ(header().sequence, 0u);
  const Pixels frame = gradient(5, 3, 9);
  ASSERT_TRUE(second_session.publish(view_of(frame, 5, 3), 0, false, false, 30, 0));
  const SharedFrameRead got = reader.read_latest(pixels);
  ASSERT_EQ(got.state, sf::PictureState::kPicture);
  EXPECT_EQ(got.sequence, 1u);
  EXPECT_EQ(header().active_slot, 1u);
  EXPECT_EQ(pixels, frame);
}

TEST_F(FramePublisherTest, SectionFailureMakesTheOutputUnavailable) {
  names_.section = "no/such/name";
  FramePublisher publisher = FramePublisher::open(names_);
  EXPECT_EQ(publisher.state(), FramePublisher::State::kUnavailable);
  EXPECT_EQ(publisher.error(), "invalid shared memory name");
  const Pixels frame = gradient(4, 4, 0);
  EXPECT_FALSE(publisher.publish(view_of(frame, 4, 4), 0, false, false, 30, 0));
  publisher.clear();
  publisher.close();
}

TEST_F(FramePublisherTest, EventFailureStillPublishes) {
  names_.event = "no/such/name";
  FramePublisher publisher = FramePublisher::open(names_);
  EXPECT_EQ(publisher.state(), FramePublisher::State::kWithoutEvent);
  const Pixels frame = gradient(4, 4, 0);
  EXPECT_TRUE(publisher.publish(view_of(frame, 4, 4), 0, false, false, 30, 0));
  Pixels pixels;
  EXPECT_EQ(read(pixels).state, sf::PictureState::kPicture);
}

TEST_F(FramePublisherTest, MovedPublisherKeepsPublishing) {
  FramePublisher publisher = FramePublisher::open(names_);
  const Pixels frame = gradient(4, 4, 0);
  ASSERT_TRUE(publisher.publish(view_of(frame, 4, 4), 0, false, false, 30, 0));
  FramePublisher moved = std::move(publisher);
  ASSERT_TRUE(moved.publish(view_of(frame, 4, 4), 0, false, false, 30, 0));
  EXPECT_EQ(header().sequence, 2u);
  EXPECT_EQ(header().active_slot, 0u);
}

}  // namespace
}  // namespace quillonex::desktop
