/*
 * Runs fill_sample, inspect_section and pacing_wait against a shared section faked in heap memory.
 * The tests write the header and slots through FakeSection, then pass its raw pointer to the code
 * under test; nullptr plays the reader that is not open. Output lands in a Sample's buffer and is
 * compared with a directly drawn placeholder or with single stored bytes. The memory starts
 * zeroed, so initialise must run before a published picture can count as live.
 */
#include "camera/frame_fill.h"

#include <chrono>
#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "shared/shared_frame.h"

namespace quillonex::camera {
namespace {

namespace sf = quillonex::shared_frame;
using Bytes = std::vector<std::uint8_t>;

// A section in ordinary memory, written the way the desktop publisher does.
class FakeSection {
 public:
  // 64-bit words give the header's atomics 8-byte alignment, and the trailing () zeroes them, so a
  // new section reads as WrongMagic.
  FakeSection() : memory_(new std::uint64_t[sf::kSectionSize / 8]()) {}

  void* data() { return memory_.get(); }

  // Touches the magic and version only: has_frame, active_slot and the slots keep what an earlier
  // publish left there.
  void initialise(std::uint32_t magic = sf::kMagic, std::uint32_t version = sf::kVersion) {
    header().magic_version.store(sf::pack_magic_version(magic, version));
  }

  // Writes a w × h picture of one RGBA colour into `slot` and points the header at it.
  void publish(std::uint32_t slot_index, std::uint32_t width, std::uint32_t height,
               std::array<std::uint8_t, 4> rgba) {
    sf::SharedFrameSlot* slot = sf::slot_of(data(), slot_index);
    slot->width.store(width);
    slot->height.store(height);
    std::uint8_t* pixels = sf::pixels_of(slot);
    // The cap keeps the writes inside the slot while width and height are stored uncapped, so the
    // reader still sees the bad size: 3840 × 3840 is announced in full but only kMaxPixels pixels
    // are written.
    const std::uint64_t count = std::min<std::uint64_t>(std::uint64_t{width} * height, sf::kMaxPixels);
    for (std::uint64_t i = 0; i < count; ++i) std::memcpy(pixels + i * 4, rgba.data(), 4);
    // The header changes last, so an idle section announces the picture only once its size and
    // pixels are in place.
    header().active_slot.store(slot_index);
    header().has_frame.store(1);
  }

  sf::SharedFrameHeader& header() { return *sf::header_of(data()); }

 private:
  std::unique_ptr<std::uint64_t[]> memory_;
};

// bytes must stay declared before picture: members are built in that order and picture views the
// vector's storage. A copied Sample would still draw into the original's buffer.
struct Sample {
  Bytes bytes;
  OutputPicture picture;
  Sample(std::uint32_t width, std::uint32_t height, std::uint16_t bits)
      : bytes(std::size_t{row_bytes(width, bits)} * height), picture{bytes, width, height, bits, true} {}
};

Bytes placeholder_of(std::uint32_t width, std::uint32_t height, std::uint16_t bits) {
  Sample sample(width, height, bits);
  draw_placeholder(sample.picture);
  return sample.bytes;
}

TEST(FrameFill, PlaceholderWheneverThereIsNoUsablePicture) {
  const Bytes placeholder = placeholder_of(64, 48, 32);
  struct Case {
    std::string name;
    void (*prepare)(FakeSection&);
  };
  const Case cases[] = {
      {"fresh section", [](FakeSection&) {}},
      {"has_frame 0 with an old picture",
       [](FakeSection& s) {
         s.initialise();
         s.publish(1, 64, 48, {1, 2, 3, 4});
         // The slot and its size stay valid, so the flag alone has to bring the placeholder.
         s.header().has_frame.store(0);
       }},
      {"wrong version", [](FakeSection& s) { s.initialise(sf::kMagic, 3); s.publish(0, 64, 48, {1, 2, 3, 4}); }},
      {"wrong magic", [](FakeSection& s) { s.initialise(0x12345678); s.publish(0, 64, 48, {1, 2, 3, 4}); }},
      {"slot too wide", [](FakeSection& s) { s.initialise(); s.publish(0, 3841, 1, {1, 2, 3, 4}); }},
      {"slot over the pixel limit", [](FakeSection& s) { s.initialise(); s.publish(1, 3840, 3840, {1, 2, 3, 4}); }},
      {"empty slot", [](FakeSection& s) { s.initialise(); s.publish(0, 0, 48, {1, 2, 3, 4}); }},
  };
  for (const Case& c : cases) {
    FakeSection section;
    c.prepare(section);
    PlaceholderCache cache;
    Sample sample(64, 48, 32);
    EXPECT_FALSE(fill_sample(section.data(), cache, sample.picture)) << c.name;
    EXPECT_EQ(sample.bytes, placeholder) << c.name;
  }
  PlaceholderCache cache;
  Sample sample(64, 48, 32);
  EXPECT_FALSE(fill_sample(nullptr, cache, sample.picture));
  EXPECT_EQ(sample.bytes, placeholder) << "reader not open";
}

TEST(FrameFill, LivePictureFromTheActiveSlotThenBackToThePlaceholder) {
  FakeSection section;
  section.initialise();
  section.publish(0, 32, 24, {10, 20, 30, 0});
  section.publish(1, 64, 48, {40, 50, 60, 0});

  // One cache serves all the calls below, so its state carries over from one to the next.
  PlaceholderCache cache;
  Sample first(64, 48, 24);
  EXPECT_FALSE(fill_sample(nullptr, cache, first.picture));
  EXPECT_FALSE(cache.empty());

  Sample live(64, 48, 24);
  EXPECT_TRUE(fill_sample(section.data(), cache, live.picture));
  EXPECT_TRUE(cache.empty()) << "a live picture empties the placeholder cache";
  // The RGBA colour 40, 50, 60 is stored as B, G, R.
  EXPECT_EQ(live.bytes[0], 60);
  EXPECT_EQ(live.bytes[1], 50);
  EXPECT_EQ(live.bytes[2], 40);

  // Only bit 0 of active_slot counts: 2 selects slot 0, scaled up 2×.
  section.header().active_slot.store(2);
  Sample scaled(64, 48, 24);
  EXPECT_TRUE(fill_sample(section.data(), cache, scaled.picture));
  // A row is 64 × 3 = 192 bytes and needs no padding, so the last byte is the red of the last
  // pixel: 10 from slot 0, where slot 1 would give 40.
  EXPECT_EQ(scaled.bytes[scaled.bytes.size() - 1], 10);

  section.header().has_frame.store(0);
  Sample idle(64, 48, 24);
  EXPECT_FALSE(fill_sample(section.data(), cache, idle.picture));
  EXPECT_EQ(idle.bytes, placeholder_of(64, 48, 24));
}

TEST(FrameFill, PacingFollowsTheHeader) {
  using std::chrono::milliseconds;
  FakeSection section;
  EXPECT_EQ(inspect_section(nullptr), SectionState::NotOpen);
  EXPECT_EQ(inspect_section(section.data()), SectionState::WrongMagic);
  section.initialise();
  EXPECT_EQ(inspect_section(section.data()), SectionState::Idle);
  section.publish(0, 8, 8, {0, 0, 0, 0});
  EXPECT_EQ(inspect_section(section.data()), SectionState::Publishing);
  // has_frame is still 1 from publish, so Idle here comes from the version alone; a wrong version
  // is not reported as WrongMagic.
  section.initialise(sf::kMagic, 1);
  EXPECT_EQ(inspect_section(section.data()), SectionState::Idle);

  struct Case {
    SectionState state;
    bool has_event;
    bool on_event;
    milliseconds timeout;
  };
  // on_event follows has_event in each row, and only Publishing waits 40 ms instead of 33.
  const Case cases[] = {
      {SectionState::NotOpen, false, false, milliseconds{33}},
      {SectionState::WrongMagic, true, true, milliseconds{33}},
      {SectionState::WrongMagic, false, false, milliseconds{33}},
      {SectionState::Publishing, true, true, milliseconds{40}},
      {SectionState::Publishing, false, false, milliseconds{40}},
      {SectionState::Idle, true, true, milliseconds{33}},
  };
  for (const Case& c : cases) {
    const PacingWait wait = pacing_wait(c.state, c.has_event);
    EXPECT_EQ(wait.on_event, c.on_event) << static_cast<int>(c.state);
    EXPECT_EQ(wait.timeout, c.timeout) << static_cast<int>(c.state);
  }
}

}  // namespace
}  // namespace quillonex::camera
