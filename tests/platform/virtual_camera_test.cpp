/*
 * Drives VirtualCameraOutput through a fake set of system calls and checks the order of those
 * calls, the request and the log lines. The fakes reach their state through the global `record`,
 * which the fixture points at its own `system` for the length of one test. Each output lives in an
 * inner scope where its destructor matters, because the removal it makes also goes through
 * `record` and has to happen before TearDown clears the pointer. The last test asks the real
 * system for its calls instead.
 */
#include "platform/virtual_camera.h"

#include <algorithm>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <spdlog/sinks/ostream_sink.h>
#include <spdlog/spdlog.h>

namespace quillonex::platform {
namespace {

// A stand-in for the system's calls: records them, fails where told to.
struct SystemRecord {
  std::vector<std::string> calls;
  std::vector<VirtualCameraRequest> requests;
  std::int32_t create_status = 0;
  std::int32_t start_status = 0;
};
// The lambdas below capture nothing, so this pointer is their way to the running test's record. It
// is null outside the fixture's tests, where calling them would crash.
SystemRecord* record = nullptr;
// Only its address counts: it is the handle that create gives out and that start and remove must
// get back.
int camera_object = 0;

VirtualCameraApi stand_in_api() {
  VirtualCameraApi api;
  api.create = [](const VirtualCameraRequest& request, void** camera) -> std::int32_t {
    record->calls.push_back("create");
    record->requests.push_back(request);
    *camera = record->create_status < 0 ? nullptr : &camera_object;
    return record->create_status;
  };
  api.start = [](void* camera) -> std::int32_t {
    // A wrong handle is recorded under another text, so the comparison of the call lists fails.
    record->calls.push_back(camera == &camera_object ? "start" : "start of a stranger");
    return record->start_status;
  };
  api.remove = [](void* camera) { record->calls.push_back(camera == &camera_object ? "remove" : "remove a stranger"); };
  return api;
}

class VirtualCameraOutputTest : public ::testing::Test {
 protected:
  void SetUp() override { record = &system; }
  void TearDown() override { record = nullptr; }

  std::shared_ptr<spdlog::logger> logger() {
    // The sink keeps a reference to `lines`, and each new logger appends to the same stream, so
    // counts add up until a test clears it.
    auto sink = std::make_shared<spdlog::sinks::ostream_sink_mt>(lines);
    sink->set_pattern("%v");
    auto log = std::make_shared<spdlog::logger>("virtual_camera_test", sink);
    log->set_level(spdlog::level::info);
    return log;
  }
  int line_count() const {
    const std::string text = lines.str();
    return static_cast<int>(std::count(text.begin(), text.end(), '\n'));
  }

  SystemRecord system;
  std::ostringstream lines;
};

TEST_F(VirtualCameraOutputTest, PublishedWhileTheOutputIsOnAndRemovedWhenOffAndAtTheEnd) {
  {
    VirtualCameraOutput output(stand_in_api(), harbinova_camera_request(), logger());
    EXPECT_TRUE(system.calls.empty()) << "nothing before the output is on";
    output.set_enabled(true);
    output.set_enabled(true);  // every frame says so again: one camera
    EXPECT_TRUE(output.published());
    output.set_enabled(false);
    EXPECT_FALSE(output.published());
    output.set_enabled(true);
    // Two enables in a row give one create and start, switching off gives the remove, and the last
    // enable a second pair: five calls.
    EXPECT_EQ(system.calls, (std::vector<std::string>{"create", "start", "remove", "create", "start"}));
  }
  EXPECT_EQ(system.calls.back(), "remove") << "the end of the program removes it";
  ASSERT_FALSE(system.requests.empty());
  const VirtualCameraRequest expected{0, 0, 0, L"Harbinova", L"{5E1C9CE1-73BC-4C93-8ACC-2AA1D7192B2A}",
                                      CameraCategories::kVideoCameraOnly};
  // Software source, session, current user; listed for Media Foundation
  // programs alone (DirectShow ones have the DirectShow camera).
  EXPECT_EQ(system.requests.front(), expected);
}

TEST_F(VirtualCameraOutputTest, FailuresAreLoggedAndLeaveNothingBehind) {
  // Both codes are negative as 32-bit numbers, which is what marks a failure. A failed create
  // yields no camera, so nothing is removed; a failed start leaves one that must be.
  const struct {
    const char* name;
    std::int32_t create_status, start_status;
    std::vector<std::string> calls;
  } cases[] = {
      {"create fails", static_cast<std::int32_t>(0x80004005), 0, {"create"}},
      {"start fails", 0, static_cast<std::int32_t>(0x80070005), {"create", "start", "remove"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Assigned in place, so `record` still points at it.
    system = {};
    system.create_status = c.create_status;
    system.start_status = c.start_status;
    {
      VirtualCameraOutput output(stand_in_api(), harbinova_camera_request(), logger());
      output.set_enabled(true);
      EXPECT_FALSE(output.published());
    }
    // Compared after the output is destroyed, so a second remove from the destructor would show
    // here.
    EXPECT_EQ(system.calls, c.calls);
  }
  // The stream is not cleared between the cases: one line for each failure.
  EXPECT_EQ(line_count(), 2);
  EXPECT_NE(lines.str().find("0x80070005"), std::string::npos);
}

TEST_F(VirtualCameraOutputTest, WithoutTheSystemsCallsOneLineAndNothingElse) {
  // A reason (Windows 10, Wine) is said once; none (Linux, whose cameras go
  // through PipeWire) is not said at all.
  struct Case {
    const char* reason;
    int lines;
  };
  for (const Case& c : {Case{"not here", 1}, Case{"", 0}}) {
    lines.str("");
    VirtualCameraApi missing;
    missing.unavailable = c.reason;
    {
      VirtualCameraOutput output(missing, harbinova_camera_request(), logger());
      // Three rounds, so a reason logged at every enable would count 3 instead of 1.
      for (int i = 0; i < 3; ++i) {
        output.set_enabled(true);
        output.set_enabled(false);
      }
      EXPECT_FALSE(output.published());
    }
    EXPECT_EQ(line_count(), c.lines) << c.reason;
    // An empty reason is found in any text; for that case the line count decides.
    EXPECT_NE(lines.str().find(c.reason), std::string::npos);
  }
  EXPECT_TRUE(system.calls.empty());
}

TEST(SystemVirtualCameraApi, WithoutOneTheOutputPublishesNothing) {
  // Linux has none, and neither has Wine (no Frame Server): the programs
  // must start and run there all the same.
  const VirtualCameraApi api = system_virtual_camera_api();
  if (api.create == nullptr) {
    // Without a logger, the output must cope with having nowhere to write.
    VirtualCameraOutput output(api, harbinova_camera_request(), nullptr);
    output.set_enabled(true);
    EXPECT_FALSE(output.published());
  } else {
    // Only the pointers are checked here, so the test publishes no real camera on the machine.
    EXPECT_NE(api.start, nullptr);
    EXPECT_NE(api.remove, nullptr);
  }
}

}  // namespace
}  // namespace quillonex::platform
