// The shared frame section and its event between two processes: this test
// program starts itself a second time (the publisher role, picked by an
// environment variable) and both sides exchange pictures through the
// section, following the publication order of shared/shared_frame.h.
#include <windows.h>
#include <aclapi.h>
#include <sddl.h>

#include <atomic>
#include <chrono>
#include <map>
#include <optional>
#include <thread>
#include <vector>
#include <cstdlib>
#include <cstring>
#include <string>

#include <gtest/gtest.h>

#include "platform/named_event.h"
#include "platform/shared_memory.h"
#include "platform/win32/object_name.h"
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
  EXPECT_EQ(too_large.error().rfind("MapViewOfFile failed", 0), 0u) << too_large.error();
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

TEST(SharedFrameWin32, AReaderOpensTheEventForWaitingOnly) {
  const std::string name = test_support::unique_object_name("QuillonexTest_WaitOnly");
  auto missing = NamedEvent::open_for_waiting(name);
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().rfind("OpenEventW failed: ", 0), 0u) << missing.error();
  auto publisher = NamedEvent::create_or_open(name);
  auto reader = NamedEvent::open_for_waiting(name);
  ASSERT_TRUE(publisher && reader);
  EXPECT_FALSE(reader->set()) << "a waiting-only handle has no right to signal";
  ASSERT_TRUE(publisher->set());
  EXPECT_EQ(reader->wait(0ms), NamedEvent::WaitResult::kSignalled);
}

std::wstring sid_text(PSID sid) {
  wchar_t* text = nullptr;
  if (!ConvertSidToStringSidW(sid, &text)) return L"?";
  std::wstring copy(text);
  LocalFree(text);
  return copy;
}

std::wstring current_user_sid_text() {
  HANDLE token = nullptr;
  if (!OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &token)) return L"?";
  DWORD size = 0;
  GetTokenInformation(token, TokenUser, nullptr, 0, &size);
  std::vector<std::byte> info(size);
  const bool read = GetTokenInformation(token, TokenUser, info.data(), size, &size);
  CloseHandle(token);
  return read ? sid_text(reinterpret_cast<TOKEN_USER*>(info.data())->User.Sid) : L"?";
}

// The allowed ACEs of an object's DACL, by SID text; a deny or other ACE
// type is recorded under "unexpected ACE type".
std::map<std::wstring, ACCESS_MASK> allowed_aces(HANDLE object) {
  std::map<std::wstring, ACCESS_MASK> aces;
  PACL dacl = nullptr;
  PSECURITY_DESCRIPTOR descriptor = nullptr;
  if (GetSecurityInfo(object, SE_KERNEL_OBJECT, DACL_SECURITY_INFORMATION, nullptr, nullptr, &dacl, nullptr,
                      &descriptor) != ERROR_SUCCESS) {
    aces[L"GetSecurityInfo failed"] = 0;
    return aces;
  }
  if (dacl == nullptr) aces[L"no DACL: everyone has full access"] = 0;
  for (DWORD i = 0; dacl != nullptr && i < dacl->AceCount; ++i) {
    void* ace = nullptr;
    if (!GetAce(dacl, i, &ace)) continue;
    if (static_cast<ACE_HEADER*>(ace)->AceType != ACCESS_ALLOWED_ACE_TYPE) {
      aces[L"unexpected ACE type"] = 0;
      continue;
    }
    auto* allowed = static_cast<ACCESS_ALLOWED_ACE*>(ace);
    aces[sid_text(&allowed->SidStart)] |= allowed->Mask;
  }
  LocalFree(descriptor);
  return aces;
}

// The section and the frame event as the receiver creates them, read back
// through the handles readers open: under "Local\" (a reader in the same
// session) and under "Session\<id>\" (the Frame Server's source in session 0
// when no attributes name the publisher, which opens the console session's
// objects). The user and SYSTEM have everything, sandboxed programs (ALL
// APPLICATION PACKAGES) and the Frame Server's account (LOCAL SERVICE) read
// the section and wait on the event, and nobody else is granted anything.
// Another session's namespace holds no such object.
TEST(SharedFrameWin32, SectionAndEventCarryTheirExplicitSecurity) {
  const std::string base = test_support::unique_object_name("QuillonexTest_Security");
  auto section = SharedMemory::create_or_open(base + "_Section", 4096);
  auto event = NamedEvent::create_or_open(base + "_Event");
  ASSERT_TRUE(section && event);
  const std::uint32_t session = win32::own_session().value();
  const auto open_section = [](const std::wstring& name) {
    return OpenFileMappingW(READ_CONTROL, FALSE, name.c_str());
  };
  const auto open_event = [](const std::wstring& name) { return OpenEventW(READ_CONTROL, FALSE, name.c_str()); };
  const struct {
    const char* object;
    HANDLE by_local_name, by_session_name, in_another_session;
    ACCESS_MASK everything;
    ACCESS_MASK reader;
  } cases[] = {
      {"section", open_section(win32::local_object_name(base + "_Section")),
       open_section(win32::session_object_name(base + "_Section", session)),
       open_section(win32::session_object_name(base + "_Section", session + 7)), SECTION_ALL_ACCESS,
       SECTION_MAP_READ},
      {"event", open_event(win32::local_object_name(base + "_Event")),
       open_event(win32::session_object_name(base + "_Event", session)),
       open_event(win32::session_object_name(base + "_Event", session + 7)), EVENT_ALL_ACCESS, SYNCHRONIZE},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.object);
    EXPECT_EQ(c.in_another_session, nullptr) << "another session's namespace holds no such object";
    if (c.in_another_session != nullptr) CloseHandle(c.in_another_session);
    const std::map<std::wstring, ACCESS_MASK> expected{{current_user_sid_text(), c.everything},
                                                       {L"S-1-5-18", c.everything},
                                                       {L"S-1-15-2-1", c.reader},
                                                       {L"S-1-5-19", c.reader}};
    for (HANDLE handle : {c.by_local_name, c.by_session_name}) {
      EXPECT_NE(handle, nullptr) << "the name does not open the object";
      if (handle == nullptr) continue;
      EXPECT_EQ(allowed_aces(handle), expected);
      CloseHandle(handle);
    }
  }
}

// The objects a reader service makes for one session's user live in the
// global namespace under the session's number; the receiver's own stay in
// its session's namespace, where a reader in session 0 that was told no user
// names them by the session's number.
TEST(SharedFrameWin32, ServiceObjectsAreNamedAfterTheirSession) {
  const struct {
    std::uint32_t session;
    const wchar_t* service_made;
    const wchar_t* receivers_own;
  } cases[] = {
      {1, L"Global\\Quillonex_SharedFrame_v2_S1", L"Session\\1\\Quillonex_SharedFrame_v2"},
      {2, L"Global\\Quillonex_SharedFrame_v2_S2", L"Session\\2\\Quillonex_SharedFrame_v2"},
      {4096, L"Global\\Quillonex_SharedFrame_v2_S4096", L"Session\\4096\\Quillonex_SharedFrame_v2"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(win32::service_object_name(sf::kSectionBaseName, c.session), c.service_made);
    EXPECT_EQ(win32::session_object_name(sf::kSectionBaseName, c.session), c.receivers_own);
  }
  EXPECT_EQ(win32::local_object_name(sf::kSectionBaseName), L"Local\\Quillonex_SharedFrame_v2");
  ASSERT_TRUE(win32::own_session().has_value());
}

// Which session's objects a reader opens when no attributes name the
// publisher: its own, unless it runs in session 0 (a service), which opens
// those of the user at the console.
TEST(SharedFrameWin32, ReadersInSessionZeroOpenTheConsoleSessionsObjects) {
  const struct {
    std::uint32_t own, console;
    std::optional<std::uint32_t> opened;
  } cases[] = {
      {1, 1, std::nullopt},            // the receiver's own session: "Local\"
      {2, 1, std::nullopt},            // another user's session reads its own
      {0, 1, 1u},                      // the Frame Server in session 0
      {0, 3, 3u},
      {0, 0xFFFFFFFFu, std::nullopt},  // nobody at the console
      {0, 0, std::nullopt},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(win32::reader_session(c.own, c.console), c.opened) << c.own << " " << c.console;
  }
}

// A section and event a service made for this session's user: the receiver
// opens both, writes and signals, and the service sees it. Made for another
// account under this session's name, the receiver refuses them (that account
// could read the pictures); a user that is no SID makes nothing.
TEST(SharedFrameWin32, TheReceiverPublishesOnlyIntoServiceObjectsMadeForItsUser) {
  const std::wstring own = current_user_sid_text();
  const std::string own_sid(own.begin(), own.end());
  const std::uint32_t session = win32::own_session().value();
  const struct {
    const char* who;
    std::string sid;
    bool made, opened;
  } cases[] = {
      {"this user", own_sid, true, true},
      {"the Users group", "S-1-5-32-545", true, false},
      {"not a SID", "user; drop", false, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.who);
    const std::string base = test_support::unique_object_name("QuillonexTest_Service");
    const SessionUser user{session, c.sid};
    auto service_section = SharedMemory::create_for_session(base + "_Section", 4096, user);
    auto service_event = NamedEvent::create_for_session(base + "_Event", user);
    ASSERT_EQ(service_section.has_value(), c.made);
    ASSERT_EQ(service_event.has_value(), c.made);
    auto section = SharedMemory::open_service_made(base + "_Section", 4096);
    auto event = NamedEvent::open_service_made(base + "_Event");
    EXPECT_EQ(section.has_value(), c.opened);
    EXPECT_EQ(event.has_value(), c.opened);
    if (c.made && !c.opened) {
      EXPECT_NE(section.error().find("grants another account"), std::string::npos) << section.error();
    }
    if (!section || !event) continue;
    static_cast<unsigned char*>(section->data())[100] = 0x5A;
    EXPECT_EQ(static_cast<const unsigned char*>(service_section->data())[100], 0x5A);
    ASSERT_TRUE(event->set());
    EXPECT_EQ(service_event->wait(kPatience), NamedEvent::WaitResult::kSignalled);
  }
  EXPECT_FALSE(SharedMemory::open_service_made(test_support::unique_object_name("QuillonexTest_None"), 4096))
      << "no service made one";
}

// The grants a service gives its objects: itself and SYSTEM everything, the
// named user writing (and reading, and reading the grants) / setting and
// waiting, nobody else anything.
TEST(SharedFrameWin32, ServiceObjectsGrantTheirUserWritingAndNobodyElseAnything) {
  const std::string base = test_support::unique_object_name("QuillonexTest_ServiceGrants");
  const std::string users = "S-1-5-32-545";
  const SessionUser user{win32::own_session().value(), users};
  auto section = SharedMemory::create_for_session(base + "_Section", 4096, user);
  auto event = NamedEvent::create_for_session(base + "_Event", user);
  ASSERT_TRUE(section && event);
  const struct {
    const char* object;
    HANDLE handle;
    ACCESS_MASK everything, user;
  } cases[] = {
      {"section", OpenFileMappingW(READ_CONTROL, FALSE, win32::service_object_name(base + "_Section", user.session).c_str()),
       SECTION_ALL_ACCESS,
       READ_CONTROL | SECTION_QUERY | SECTION_MAP_READ | SECTION_MAP_WRITE},
      {"event", OpenEventW(READ_CONTROL, FALSE, win32::service_object_name(base + "_Event", user.session).c_str()),
       EVENT_ALL_ACCESS,
       READ_CONTROL | EVENT_MODIFY_STATE | SYNCHRONIZE},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.object);
    ASSERT_NE(c.handle, nullptr) << "error " << GetLastError();
    const std::map<std::wstring, ACCESS_MASK> expected{
        {current_user_sid_text(), c.everything}, {L"S-1-5-18", c.everything}, {L"S-1-5-32-545", c.user}};
    EXPECT_EQ(allowed_aces(c.handle), expected);
    CloseHandle(c.handle);
  }
}

// The 64-bit fields of the section (sequence, timestamp) as a reader of
// either bitness loads them while a writer changes them: a 32-bit reader
// that took two 32-bit halves would see values never written. The writer
// flips between two values that differ in both halves.
TEST(SharedFrameWin32, SixtyFourBitFieldsAreNeverReadTorn) {
  constexpr std::uint64_t kLow = 0x0000'0000'FFFF'FFFFull;
  constexpr std::uint64_t kHigh = 0x0000'0001'0000'0000ull;
  auto section = SharedMemory::create_or_open(test_support::unique_object_name("QuillonexTest_Tearing"),
                                              sf::kSectionSize);
  ASSERT_TRUE(section) << section.error();
  sf::SectionWriter writer(section->data());
  sf::SharedFrameHeader& header = *sf::header_of(section->data());
  sf::SharedFrameSlot& slot = *sf::slot_of(section->data(), 0);
  std::atomic<bool> writing{true};
  std::thread flipper([&] {
    for (std::uint64_t i = 0; writing.load(std::memory_order_relaxed); ++i) {
      const std::uint64_t value = (i & 1) ? kHigh : kLow;
      header.sequence.store(value, std::memory_order_relaxed);
      slot.timestamp.store(value, std::memory_order_relaxed);
    }
  });
  std::size_t torn = 0;
  for (int i = 0; i < 2'000'000; ++i) {
    const std::uint64_t sequence = sf::load_header(header).sequence;
    const std::uint64_t timestamp = slot.timestamp.load(std::memory_order_relaxed);
    for (const std::uint64_t value : {sequence, timestamp}) {
      if (value != kLow && value != kHigh && value != 0) ++torn;
    }
  }
  writing = false;
  flipper.join();
  EXPECT_EQ(torn, 0u);
}

}  // namespace
}  // namespace quillonex::platform
