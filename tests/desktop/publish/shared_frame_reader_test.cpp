#include "desktop/publish/shared_frame_reader.h"

#include <cstring>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "platform/shared_memory.h"
#include "shared/shared_frame.h"
#include "tests/support/object_names.h"

namespace quillonex::desktop {
namespace {

namespace sf = shared_frame;
using Pixels = std::vector<std::uint8_t>;

// A section under this test's own name, written byte by byte to play a
// publisher that got something wrong.
class SharedFrameReaderTest : public ::testing::Test {
 protected:
  SharedFrameReaderTest()
      : name_(test_support::unique_object_name("QuillonexTest_Reader")) {
    platform::SharedMemory::remove(name_);
  }
  ~SharedFrameReaderTest() override { platform::SharedMemory::remove(name_); }

  void* writable_section() {
    if (!section_) {
      auto created = platform::SharedMemory::create_or_open(name_, sf::kSectionSize);
      EXPECT_TRUE(created) << created.error();
      section_.emplace(std::move(created).value());
    }
    return section_->data();
  }

  // A valid header pointing at `slot_index` (raw value, only bit 0 counts),
  // whose slot holds a width x height picture of the byte `fill`.
  void write_picture(std::uint32_t slot_index, std::uint32_t width, std::uint32_t height, std::uint8_t fill) {
    void* section = writable_section();
    sf::SharedFrameSlot& slot = *sf::slot_of(section, slot_index);
    slot.width = width;
    slot.height = height;
    slot.sequence = 77;
    if (sf::picture_fits(width, height)) std::memset(sf::pixels_of(&slot), fill, std::size_t{width} * height * 4);
    sf::SharedFrameHeader& header = *sf::header_of(section);
    header.magic_version = sf::kMagicVersion;
    header.active_slot = slot_index;
    header.has_frame = 1;
    header.sequence = 77;
  }

  SharedFrameRead read(Pixels& pixels) {
    auto reader = SharedFrameReader::open_read_only(name_);
    EXPECT_TRUE(reader) << reader.error();
    return reader->read_latest(pixels);
  }

  std::string name_;
  std::optional<platform::SharedMemory> section_;
};

TEST_F(SharedFrameReaderTest, CopiesTheActiveSlotIntoAnExactlySizedBuffer) {
  write_picture(1, 3, 2, 0x5A);
  Pixels pixels(1000, 0);
  const SharedFrameRead got = read(pixels);
  ASSERT_EQ(got.state, sf::PictureState::kPicture);
  EXPECT_EQ(got.width, 3u);
  EXPECT_EQ(got.height, 2u);
  EXPECT_EQ(got.sequence, 77u);
  EXPECT_EQ(pixels, Pixels(24, 0x5A));
}

TEST_F(SharedFrameReaderTest, UsesOnlyBitZeroOfTheActiveSlot) {
  write_picture(0, 2, 2, 0x11);
  write_picture(3, 1, 1, 0x22);  // 3 means slot 1
  Pixels pixels;
  ASSERT_EQ(read(pixels).state, sf::PictureState::kPicture);
  EXPECT_EQ(pixels, Pixels(4, 0x22));
}

TEST_F(SharedFrameReaderTest, BrokenSectionsAreInvalidOrEmptyAndLeaveTheBufferAlone) {
  struct Case {
    const char* what;
    std::uint64_t magic_version;
    std::uint32_t has_frame;
    std::uint32_t width, height;
    sf::PictureState expected;
  };
  const Case cases[] = {
      {"wrong magic", sf::pack_magic_version(0x51585633, 2), 1, 4, 4, sf::PictureState::kInvalid},
      {"wrong version", sf::pack_magic_version(sf::kMagic, 1), 1, 4, 4, sf::PictureState::kInvalid},
      {"no frame", sf::kMagicVersion, 0, 4, 4, sf::PictureState::kNone},
      {"width 0", sf::kMagicVersion, 1, 0, 4, sf::PictureState::kInvalid},
      {"height 0", sf::kMagicVersion, 1, 4, 0, sf::PictureState::kInvalid},
      {"width 3841", sf::kMagicVersion, 1, 3841, 1, sf::PictureState::kInvalid},
      {"height 3841", sf::kMagicVersion, 1, 1, 3841, sf::PictureState::kInvalid},
      {"3840 x 3840", sf::kMagicVersion, 1, 3840, 3840, sf::PictureState::kInvalid},
      {"huge width", sf::kMagicVersion, 1, 0xFFFFFFFF, 0xFFFFFFFF, sf::PictureState::kInvalid},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    write_picture(1, c.width, c.height, 0);
    sf::SharedFrameHeader& header = *sf::header_of(writable_section());
    header.magic_version = c.magic_version;
    header.has_frame = c.has_frame;
    Pixels pixels = {9, 9};
    EXPECT_EQ(read(pixels).state, c.expected);
    EXPECT_EQ(pixels, (Pixels{9, 9}));
  }
}

TEST_F(SharedFrameReaderTest, LargestPicturesFitTheSlot) {
  for (const auto& [width, height] : {std::pair{3840u, 2160u}, std::pair{2160u, 3840u}}) {
    write_picture(0, width, height, 0x7F);
    Pixels pixels;
    ASSERT_EQ(read(pixels).state, sf::PictureState::kPicture);
    EXPECT_EQ(pixels.size(), sf::kSlotPixelCapacity);
    EXPECT_EQ(pixels.back(), 0x7F);
  }
}

TEST_F(SharedFrameReaderTest, NoReaderWithoutASectionOfTheRightSize) {
  EXPECT_FALSE(SharedFrameReader::open_read_only(name_));
  auto smaller = platform::SharedMemory::create_or_open(name_, sf::kSectionSize - 64);
  ASSERT_TRUE(smaller) << smaller.error();
  EXPECT_FALSE(SharedFrameReader::open_read_only(name_));
}

TEST(SharedFrameLayout, ViewOfAnotherSizeIsInvalid) {
  alignas(8) static std::uint8_t small_view[sf::kHeaderSize] = {};
  EXPECT_EQ(sf::locate_latest_picture(small_view, sizeof small_view).state, sf::PictureState::kInvalid);
  EXPECT_EQ(sf::locate_latest_picture(nullptr, sf::kSectionSize).state, sf::PictureState::kInvalid);
}

}  // namespace
}  // namespace quillonex::desktop
