// The shared frame section and its event between two processes: this test
// program starts itself a second time (the publisher role, picked by an
// environment variable) and both sides exchange pictures through the
// section, following the publication order of shared/shared_frame.h.
#include <windows.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <string>

#include <gtest/gtest.h>

#include "platform/named_event.h"
#include "platform/shared_memory.h"
#include "shared/shared_frame.h"
#include "tests/support/object_names.h"

namespace quillonex::platform {
namespace {

namespace sf = shared_frame;
using namespace std::chrono_literals;

constexpr char kRoleVariable[] = "QUILLONEX_TEST_SHARED_FRAME_NAME";
constexpr auto kPatience = 60s;

std::uint8_t pattern(std::size_t index, std::uint64_t sequence) {
  return static_cast<std::uint8_t>(index * 13 + sequence);
}

// Publishes a width x height picture into `slot_index` with the writer's
// sequence every producer uses: slot first, release fence, then the header.
void publish_picture(void* section, std::uint32_t slot_index, std::uint32_t width, std::uint32_t height,
                     std::uint64_t sequence) {
  ASSERT_TRUE(sf::publish_into_slot(section, slot_index, {width, height, 30, 0}, sequence, [&](std::uint8_t* pixels) {
    for (std::size_t i = 0; i < std::size_t{width} * height * 4; ++i) pixels[i] = pattern(i, sequence);
  }));
}

::testing::AssertionResult shows_picture(const void* section, std::uint32_t width, std::uint32_t height,
                                         std::uint64_t sequence) {
  const sf::LatestPicture latest = sf::locate_latest_picture(section, sf::kSectionSize);
  if (latest.state != sf::PictureState::kPicture) return ::testing::AssertionFailure() << "no picture";
  if (latest.width != width || latest.height != height || latest.sequence != sequence) {
    return ::testing::AssertionFailure() << latest.width << "x" << latest.height << " #" << latest.sequence;
  }
  for (std::size_t i = 0; i < latest.byte_count(); ++i) {
    if (latest.pixels[i] != pattern(i, sequence)) return ::testing::AssertionFailure() << "byte " << i << " differs";
  }
  return ::testing::AssertionSuccess();
}

struct TestNames {
  std::string section;
  std::string frame_event;
  std::string answer_event;  // a second event, so neither side consumes its own signal
};

TestNames names_for(const std::string& base) { return {base + "_Section", base + "_Frame", base + "_Answer"}; }

// The second process: publishes picture 1, then checks the picture the
// first process published back.
TEST(SharedFrameAcrossProcesses, PublisherRole) {
  const char* base = std::getenv(kRoleVariable);
  if (base == nullptr) GTEST_SKIP() << "runs only as the second process";
  const TestNames names = names_for(base);
  auto section = SharedMemory::create_or_open(names.section, sf::kSectionSize);
  ASSERT_TRUE(section) << section.error();
  auto frame_event = NamedEvent::create_or_open(names.frame_event);
  auto answer_event = NamedEvent::create_or_open(names.answer_event);
  ASSERT_TRUE(frame_event && answer_event);

  publish_picture(section->data(), 1, 64, 48, 1);
  ASSERT_TRUE(frame_event->set());
  ASSERT_EQ(answer_event->wait(kPatience), NamedEvent::WaitResult::kSignalled);
  EXPECT_TRUE(shows_picture(section->data(), 32, 16, 2));
}

class ChildProcess {
 public:
  explicit ChildProcess(const std::string& role_name) {
    wchar_t program[MAX_PATH] = {};
    GetModuleFileNameW(nullptr, program, MAX_PATH);
    std::wstring command_line = L"\"" + std::wstring(program) +
                                L"\" --gtest_filter=SharedFrameAcrossProcesses.PublisherRole --gtest_brief=1";
    SetEnvironmentVariableA(kRoleVariable, role_name.c_str());
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    started_ = CreateProcessW(program, command_line.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &startup,
                              &process_) != FALSE;
    SetEnvironmentVariableA(kRoleVariable, nullptr);
  }
  ~ChildProcess() {
    if (!started_) return;
    if (WaitForSingleObject(process_.hProcess, 0) == WAIT_TIMEOUT) TerminateProcess(process_.hProcess, 1);
    CloseHandle(process_.hThread);
    CloseHandle(process_.hProcess);
  }
  bool started() const { return started_; }
  // The exit code, or -1 if it did not end in time.
  long exit_code() {
    if (WaitForSingleObject(process_.hProcess, 60'000) != WAIT_OBJECT_0) return -1;
    DWORD code = 0;
    GetExitCodeProcess(process_.hProcess, &code);
    return static_cast<long>(code);
  }

 private:
  PROCESS_INFORMATION process_{};
  bool started_ = false;
};

TEST(SharedFrameAcrossProcesses, PublisherAndReaderSeeEachOthersPicturesAndEvents) {
  if (std::getenv(kRoleVariable) != nullptr) GTEST_SKIP();
  const std::string base = test_support::unique_object_name("QuillonexTest_SharedFrame");
  const TestNames names = names_for(base);
  auto frame_event = NamedEvent::create_or_open(names.frame_event);
  auto answer_event = NamedEvent::create_or_open(names.answer_event);
  ASSERT_TRUE(frame_event && answer_event);

  ChildProcess publisher(base);
  ASSERT_TRUE(publisher.started());
  ASSERT_EQ(frame_event->wait(kPatience), NamedEvent::WaitResult::kSignalled);
  {
    auto reader = SharedMemory::open_read_only(names.section, sf::kSectionSize);
    ASSERT_TRUE(reader) << reader.error();
    EXPECT_TRUE(shows_picture(reader->data(), 64, 48, 1));
  }
  auto writer = SharedMemory::create_or_open(names.section, sf::kSectionSize);
  ASSERT_TRUE(writer) << writer.error();
  publish_picture(writer->data(), 0, 32, 16, 2);
  ASSERT_TRUE(answer_event->set());
  EXPECT_EQ(publisher.exit_code(), 0);
}

TEST(SharedFrameWin32, EventIsAutoResetAndStartsUnsignalled) {
  const std::string name = test_support::unique_object_name("QuillonexTest_AutoReset");
  auto event = NamedEvent::create_or_open(name);
  auto same = NamedEvent::create_or_open(name);
  ASSERT_TRUE(event && same);
  EXPECT_EQ(event->wait(0ms), NamedEvent::WaitResult::kTimedOut);
  ASSERT_TRUE(event->set());
  ASSERT_TRUE(event->set());
  EXPECT_EQ(same->wait(0ms), NamedEvent::WaitResult::kSignalled);
  EXPECT_EQ(event->wait(0ms), NamedEvent::WaitResult::kTimedOut);
}

TEST(SharedFrameWin32, FailuresCarryTheirTexts) {
  const std::string base = test_support::unique_object_name("QuillonexTest_Failures");
  // A read-only view larger than the section cannot be mapped.
  auto small = SharedMemory::create_or_open(base + "_Small", 4096);
  ASSERT_TRUE(small) << small.error();
  auto too_large = SharedMemory::open_read_only(base + "_Small", sf::kSectionSize);
  ASSERT_FALSE(too_large);
  EXPECT_EQ(too_large.error(), "MapViewOfFile failed");
  // No section of that name.
  auto missing = SharedMemory::open_read_only(base + "_Missing", sf::kSectionSize);
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().rfind("OpenFileMappingW failed: ", 0), 0u) << missing.error();
  // The name already belongs to an event.
  auto event = NamedEvent::create_or_open(base + "_Taken");
  ASSERT_TRUE(event);
  auto taken = SharedMemory::create_or_open(base + "_Taken", sf::kSectionSize);
  ASSERT_FALSE(taken);
  EXPECT_EQ(taken.error().rfind("CreateFileMappingW failed: ", 0), 0u) << taken.error();
  EXPECT_GT(taken.error().size(), std::string("CreateFileMappingW failed: ").size());
}

}  // namespace
}  // namespace quillonex::platform
