#include "platform/named_event.h"

#include <fcntl.h>
#include <semaphore.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <string>
#include <thread>

#include <gtest/gtest.h>

#include "tests/support/object_names.h"

namespace quillonex::platform {
namespace {

using namespace std::chrono_literals;
using WaitResult = NamedEvent::WaitResult;

class NamedEventTest : public ::testing::Test {
 protected:
  NamedEventTest()
      : name_(test_support::unique_object_name("QuillonexTest_Event")) {
    NamedEvent::remove(name_);
  }
  ~NamedEventTest() override { NamedEvent::remove(name_); }

  std::string name_;
};

TEST_F(NamedEventTest, StartsUnsignalledAndResetsAfterOneWait) {
  auto event = NamedEvent::create_or_open(name_);
  ASSERT_TRUE(event) << event.error();
  EXPECT_EQ(event->wait(1ms), WaitResult::kTimedOut);
  ASSERT_TRUE(event->set());
  EXPECT_EQ(event->wait(1ms), WaitResult::kSignalled);
  EXPECT_EQ(event->wait(1ms), WaitResult::kTimedOut);
}

TEST_F(NamedEventTest, SetsDoNotAccumulate) {
  auto event = NamedEvent::create_or_open(name_);
  ASSERT_TRUE(event);
  ASSERT_TRUE(event->set());
  ASSERT_TRUE(event->set());
  ASSERT_TRUE(event->set());
  EXPECT_EQ(event->wait(1ms), WaitResult::kSignalled);
  EXPECT_EQ(event->wait(1ms), WaitResult::kTimedOut);
}

TEST_F(NamedEventTest, SecondOpenOfTheNameIsTheSameEvent) {
  auto setter = NamedEvent::create_or_open(name_);
  auto waiter = NamedEvent::create_or_open(name_);
  ASSERT_TRUE(setter);
  ASSERT_TRUE(waiter);
  std::thread waiting([&] { EXPECT_EQ(waiter->wait(30s), WaitResult::kSignalled); });
  ASSERT_TRUE(setter->set());
  waiting.join();
}

TEST_F(NamedEventTest, CreatedOwnerOnly) {
  auto event = NamedEvent::create_or_open(name_);
  ASSERT_TRUE(event) << event.error();
  struct stat status {};
  ASSERT_EQ(::stat(("/dev/shm/sem." + name_).c_str(), &status), 0);
  EXPECT_EQ(status.st_mode & 0777, 0600u);
}

TEST_F(NamedEventTest, AnExistingWiderSemaphoreOfOursIsNarrowed) {
  const mode_t old_mask = ::umask(0);
  sem_t* wide = ::sem_open(("/" + name_).c_str(), O_CREAT, 0666, 0u);
  ::umask(old_mask);
  ASSERT_NE(wide, SEM_FAILED);
  ::sem_close(wide);

  auto event = NamedEvent::create_or_open(name_);
  ASSERT_TRUE(event) << event.error();
  struct stat status {};
  ASSERT_EQ(::stat(("/dev/shm/sem." + name_).c_str(), &status), 0);
  EXPECT_EQ(status.st_mode & 0777, 0600u);
}

TEST_F(NamedEventTest, RefusesASemaphoreOwnedByAnotherUser) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to give the semaphore to another user";
  sem_t* foreign = ::sem_open(("/" + name_).c_str(), O_CREAT, 0666, 0u);
  ASSERT_NE(foreign, SEM_FAILED);
  ::sem_close(foreign);
  ASSERT_EQ(::chown(("/dev/shm/sem." + name_).c_str(), 65534, 65534), 0);

  auto event = NamedEvent::create_or_open(name_);
  ASSERT_FALSE(event);
  EXPECT_EQ(event.error(), "event is owned by another user");
  auto reader = NamedEvent::open_for_waiting(name_);
  ASSERT_FALSE(reader);
  EXPECT_EQ(reader.error(), "event is owned by another user");
}

TEST_F(NamedEventTest, AReaderOpensOnlyAnExistingEvent) {
  auto missing = NamedEvent::open_for_waiting(name_);
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().rfind("sem_open failed: ", 0), 0u) << missing.error();
  auto publisher = NamedEvent::create_or_open(name_);
  auto reader = NamedEvent::open_for_waiting(name_);
  ASSERT_TRUE(publisher && reader) << (reader ? "" : reader.error());
  ASSERT_TRUE(publisher->set());
  EXPECT_EQ(reader->wait(1ms), WaitResult::kSignalled);
}

}  // namespace
}  // namespace quillonex::platform
