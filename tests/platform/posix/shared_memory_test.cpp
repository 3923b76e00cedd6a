#include "platform/shared_memory.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <string>

#include <gtest/gtest.h>

#include "tests/support/object_names.h"

namespace quillonex::platform {
namespace {

constexpr std::size_t kSize = 1 << 20;

// A per-test object name, removed before and after so runs never share state.
class SharedMemoryTest : public ::testing::Test {
 protected:
  SharedMemoryTest()
      : name_(test_support::unique_object_name("QuillonexTest_Shm")) {
    SharedMemory::remove(name_);
  }
  ~SharedMemoryTest() override { SharedMemory::remove(name_); }

  struct stat object_status() const {
    struct stat status {};
    EXPECT_EQ(::stat(("/dev/shm/" + name_).c_str(), &status), 0);
    return status;
  }

  std::string name_;
};

TEST_F(SharedMemoryTest, CreatesAZeroedOwnerOnlyObjectOfTheRequestedSize) {
  auto memory = SharedMemory::create_or_open(name_, kSize);
  ASSERT_TRUE(memory) << memory.error();
  ASSERT_EQ(memory->size(), kSize);
  const auto* bytes = static_cast<const unsigned char*>(memory->data());
  EXPECT_EQ(bytes[0], 0);
  EXPECT_EQ(bytes[kSize - 1], 0);
  const struct stat status = object_status();
  EXPECT_EQ(status.st_mode & 0777, 0600u);
  EXPECT_EQ(static_cast<std::size_t>(status.st_size), kSize);
}

TEST_F(SharedMemoryTest, SecondOpenSharesTheBytesAndReadOnlyViewSeesThem) {
  auto writer = SharedMemory::create_or_open(name_, kSize);
  ASSERT_TRUE(writer) << writer.error();
  auto again = SharedMemory::create_or_open(name_, kSize);
  ASSERT_TRUE(again) << again.error();
  auto reader = SharedMemory::open_read_only(name_, kSize);
  ASSERT_TRUE(reader) << reader.error();

  std::memcpy(static_cast<char*>(writer->data()) + kSize - 5, "hello", 5);
  EXPECT_EQ(std::memcmp(static_cast<const char*>(again->data()) + kSize - 5, "hello", 5), 0);
  EXPECT_EQ(std::memcmp(static_cast<const char*>(reader->data()) + kSize - 5, "hello", 5), 0);
}

TEST_F(SharedMemoryTest, ReaderSurvivesTheWriterGoingAway) {
  auto reader = [&] {
    auto writer = SharedMemory::create_or_open(name_, kSize);
    EXPECT_TRUE(writer);
    static_cast<char*>(writer->data())[7] = 42;
    return SharedMemory::open_read_only(name_, kSize);
  }();
  ASSERT_TRUE(reader) << reader.error();
  EXPECT_EQ(static_cast<const char*>(reader->data())[7], 42);
}

TEST_F(SharedMemoryTest, ReadOnlyOpenRefusesMissingAndMisSizedObjects) {
  auto missing = SharedMemory::open_read_only(name_, kSize);
  ASSERT_FALSE(missing);
  EXPECT_NE(missing.error().find("shm_open failed: "), std::string::npos) << missing.error();

  auto smaller = SharedMemory::create_or_open(name_, kSize / 2);
  ASSERT_TRUE(smaller);
  auto reader = SharedMemory::open_read_only(name_, kSize);
  ASSERT_FALSE(reader);
  EXPECT_EQ(reader.error(), "shared memory object has another size");
}

TEST_F(SharedMemoryTest, CreateResizesAnObjectOfAnotherSize) {
  auto smaller = SharedMemory::create_or_open(name_, kSize / 2);
  ASSERT_TRUE(smaller) << smaller.error();
  auto memory = SharedMemory::create_or_open(name_, kSize);
  ASSERT_TRUE(memory) << memory.error();
  EXPECT_EQ(static_cast<std::size_t>(object_status().st_size), kSize);
  EXPECT_EQ(static_cast<const char*>(memory->data())[kSize - 1], 0);
}

TEST_F(SharedMemoryTest, NarrowsAWiderModeOfOurOwnObject) {
  const int fd = ::shm_open(("/" + name_).c_str(), O_RDWR | O_CREAT, 0600);
  ASSERT_GE(fd, 0);
  ASSERT_EQ(::fchmod(fd, 0666), 0);
  ::close(fd);
  auto memory = SharedMemory::create_or_open(name_, kSize);
  ASSERT_TRUE(memory) << memory.error();
  EXPECT_EQ(object_status().st_mode & 0777, 0600u);
}

TEST_F(SharedMemoryTest, RefusesAnObjectOwnedByAnotherUser) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to give the object to another user";
  const int fd = ::shm_open(("/" + name_).c_str(), O_RDWR | O_CREAT, 0666);
  ASSERT_GE(fd, 0);
  ASSERT_EQ(::ftruncate(fd, kSize), 0);
  ASSERT_EQ(::fchown(fd, 65534, 65534), 0);
  ::close(fd);

  auto writer = SharedMemory::create_or_open(name_, kSize);
  ASSERT_FALSE(writer);
  EXPECT_EQ(writer.error(), "shared memory object is owned by another user");
  auto reader = SharedMemory::open_read_only(name_, kSize);
  ASSERT_FALSE(reader);
  EXPECT_EQ(reader.error(), "shared memory object is owned by another user");
}

TEST_F(SharedMemoryTest, RefusesNamesWithASlash) {
  auto memory = SharedMemory::create_or_open("../etc", kSize);
  ASSERT_FALSE(memory);
  EXPECT_EQ(memory.error(), "invalid shared memory name");
}

}  // namespace
}  // namespace quillonex::platform
