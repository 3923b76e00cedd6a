// The section and the event live while any process holds them, and go with
// the last one: held by two processes in either order of closing, by a
// process that is killed, and by processes that open and close them while
// others do the same.
#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/mman.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdint>
#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "platform/named_event.h"
#include "platform/shared_memory.h"
#include "tests/support/object_names.h"

namespace quillonex::platform {
namespace {

constexpr std::size_t kSize = 4096;

// The entries of /dev/shm that belong to `name`: the object itself, a
// semaphore's file and the holders' companion.
std::vector<std::string> entries_of(const std::string& name) {
  std::vector<std::string> found;
  DIR* directory = ::opendir("/dev/shm");
  if (directory == nullptr) return found;
  while (const dirent* entry = ::readdir(directory)) {
    const std::string file = entry->d_name;
    if (file.find(name) != std::string::npos) found.push_back(file);
  }
  ::closedir(directory);
  return found;
}

// One kind of named object, opened as a holder of it.
struct ObjectKind {
  const char* label;
  std::function<std::shared_ptr<void>(const std::string&)> open;  // nullptr when the open failed
  void (*remove)(std::string_view);
};

std::shared_ptr<void> open_section(const std::string& name) {
  auto memory = SharedMemory::create_or_open(name, kSize);
  if (!memory) return nullptr;
  return std::make_shared<SharedMemory>(std::move(memory).value());
}

std::shared_ptr<void> open_event(const std::string& name) {
  auto event = NamedEvent::create_or_open(name);
  if (!event) return nullptr;
  return std::make_shared<NamedEvent>(std::move(event).value());
}

const ObjectKind kKinds[] = {
    {"section", open_section, SharedMemory::remove},
    {"event", open_event, NamedEvent::remove},
};

// A forked process that opens the object, says so, and holds it until it is
// told to close (or is killed).
class HoldingProcess {
 public:
  HoldingProcess(const ObjectKind& kind, const std::string& name) {
    int ready[2], go[2];
    if (::pipe(ready) != 0 || ::pipe(go) != 0) return;
    pid_ = ::fork();
    if (pid_ == 0) {
      ::close(ready[0]);
      ::close(go[1]);
      std::shared_ptr<void> held = kind.open(name);
      const char opened = held ? '1' : '0';
      if (::write(ready[1], &opened, 1) != 1) ::_exit(2);
      char ignored = 0;
      [[maybe_unused]] const ssize_t n = ::read(go[0], &ignored, 1);  // a byte or EOF: close
      held.reset();
      ::_exit(0);
    }
    ::close(ready[1]);
    ::close(go[0]);
    char opened = '0';
    opened_ = ::read(ready[0], &opened, 1) == 1 && opened == '1';
    ::close(ready[0]);
    go_ = go[1];
  }
  ~HoldingProcess() {
    if (pid_ > 0) {
      ::kill(pid_, SIGKILL);
      wait_for_end();
    }
    if (go_ >= 0) ::close(go_);
  }

  bool opened() const { return opened_; }
  // Closes the object in the child and waits until the child has ended.
  void close_and_end() {
    ::close(std::exchange(go_, -1));
    wait_for_end();
  }
  void kill() {
    ::kill(pid_, SIGKILL);
    wait_for_end();
  }

 private:
  void wait_for_end() {
    int status = 0;
    if (pid_ > 0) ::waitpid(pid_, &status, 0);
    pid_ = -1;
  }

  pid_t pid_ = -1;
  int go_ = -1;
  bool opened_ = false;
};

class SharedObjectLifetimeTest : public ::testing::TestWithParam<ObjectKind> {
 protected:
  SharedObjectLifetimeTest() : name_(test_support::unique_object_name("QxTestLife")) {}
  ~SharedObjectLifetimeTest() override { GetParam().remove(name_); }

  std::shared_ptr<void> open() { return GetParam().open(name_); }

  std::string name_;
};

TEST_P(SharedObjectLifetimeTest, TheLastOfTwoProcessesToCloseRemovesIt) {
  for (const bool child_closes_first : {true, false}) {
    SCOPED_TRACE(child_closes_first ? "the other process closes first" : "this process closes first");
    HoldingProcess child(GetParam(), name_);
    ASSERT_TRUE(child.opened());
    std::shared_ptr<void> ours = open();
    ASSERT_TRUE(ours);
    if (child_closes_first) {
      child.close_and_end();
      EXPECT_FALSE(entries_of(name_).empty()) << "removed while this process holds it";
      ours.reset();
    } else {
      ours.reset();
      EXPECT_FALSE(entries_of(name_).empty()) << "removed while the other process holds it";
      child.close_and_end();
    }
    EXPECT_EQ(entries_of(name_), std::vector<std::string>{});
  }
}

TEST_P(SharedObjectLifetimeTest, AKilledHolderKeepsNothingAlive) {
  {
    HoldingProcess killed(GetParam(), name_);
    ASSERT_TRUE(killed.opened());
    std::shared_ptr<void> ours = open();
    ASSERT_TRUE(ours);
    killed.kill();
    ours.reset();
    EXPECT_EQ(entries_of(name_), std::vector<std::string>{}) << "with a killed holder";
  }
  // Killed as the last holder, it leaves the object to the next one, who
  // then finds itself last.
  HoldingProcess killed(GetParam(), name_);
  ASSERT_TRUE(killed.opened());
  killed.kill();
  std::shared_ptr<void> next = open();
  ASSERT_TRUE(next);
  next.reset();
  EXPECT_EQ(entries_of(name_), std::vector<std::string>{}) << "after the killed last holder";
}

// Another user's companion could be held exclusively for ever: refused at
// once (never waited on) and left where it is.
TEST_P(SharedObjectLifetimeTest, RefusesAHoldersLockOfAnotherUser) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to give the lock to another user";
  const std::string companion = "/" + name_ + ".holders";
  const int fd = ::shm_open(companion.c_str(), O_RDWR | O_CREAT, 0666);
  ASSERT_GE(fd, 0);
  ASSERT_EQ(::fchown(fd, 65534, 65534), 0);
  ASSERT_EQ(::flock(fd, LOCK_EX), 0);
  EXPECT_FALSE(open());
  EXPECT_EQ(entries_of(name_), std::vector<std::string>{name_ + ".holders"});
  ::close(fd);
  ::shm_unlink(companion.c_str());
}

INSTANTIATE_TEST_SUITE_P(Kinds, SharedObjectLifetimeTest, ::testing::ValuesIn(kKinds),
                         [](const auto& info) { return std::string(info.param.label); });

// Processes that open and close the section over and over, each one checking
// while it holds the section that its name still leads to the very object it
// maps (a token written through its view is read back through a second open).
// A closer that removed the section while another process held it, or an
// opener that made a second one beside it, shows as a lost token.
TEST(SharedObjectLifetime, OpenersRacingClosersAlwaysShareOneSection) {
  const std::string name = test_support::unique_object_name("QxTestRace");
  constexpr int kProcesses = 4;
  constexpr std::uint64_t kRounds = 2000;
  int start[2];
  ASSERT_EQ(::pipe(start), 0);
  std::vector<pid_t> children;
  for (int index = 0; index < kProcesses; ++index) {
    const pid_t pid = ::fork();
    if (pid == 0) {
      ::close(start[1]);
      char ignored = 0;
      [[maybe_unused]] const ssize_t n = ::read(start[0], &ignored, 1);  // EOF: all are forked, go
      int lost = 0;
      for (std::uint64_t round = 1; round <= kRounds; ++round) {
        auto held = SharedMemory::create_or_open(name, kSize);
        if (!held) ::_exit(3);
        const std::uint64_t token = (static_cast<std::uint64_t>(::getpid()) << 32) | round;
        auto* slots = static_cast<std::uint64_t*>(held->data());
        std::memcpy(&slots[index], &token, sizeof token);
        auto again = SharedMemory::open_read_only(name, kSize);
        std::uint64_t seen = 0;
        if (again) std::memcpy(&seen, &static_cast<const std::uint64_t*>(again->data())[index], sizeof seen);
        if (seen != token) ++lost;
      }
      ::_exit(lost == 0 ? 0 : 1);
    }
    ASSERT_GT(pid, 0);
    children.push_back(pid);
  }
  ::close(start[0]);
  ::close(start[1]);
  for (const pid_t pid : children) {
    int status = -1;
    ASSERT_EQ(::waitpid(pid, &status, 0), pid);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "process " << pid << " status " << status;
  }
  EXPECT_EQ(entries_of(name), std::vector<std::string>{});
  SharedMemory::remove(name);
}

}  // namespace
}  // namespace quillonex::platform
