// The session's USB path with a stand-in adb: the hello says no encryption
// and the link is labelled "USB ADB"; the forward goes when the session
// stops; a hung tool blocks neither the run time's worker nor the caller of
// stop, and the forward it may have made after Stop is removed all the same.
#include "desktop/session/session.h"

#include <gtest/gtest.h>

#include <future>

#include <asio/post.hpp>

#include "../../transport/adb_stand_in.h"
#include "desktop/session/runtime.h"
#include "session_fake_phone.h"

namespace quillonex::desktop {
namespace {

using quillonex::testing::AdbStandIn;
using testing::FakePhone;
using testing::SessionHarness;
using namespace std::chrono_literals;

// A controller whose adb is the stand-in, stopped after `time_limit`.
class UsbHarness {
 public:
  UsbHarness(const std::string& tag, const AdbStandIn& adb, std::chrono::milliseconds time_limit)
      : names_(testing::unique_frame_names(tag)) {
    runtime_ = std::move(*AsyncRuntime::start());
    SessionEnvironment environment;
    environment.executor = runtime_->executor();
    environment.frame_names = names_;
    environment.adb = std::make_shared<AdbWorker>([path = adb.path(), time_limit] { return AdbTool{path, time_limit}; });
    controller_ = std::make_unique<SessionController>(std::move(environment));
  }
  ~UsbHarness() {
    controller_->stop_session();
    SessionHarness::eventually([&] { return controller_->task_finished(); });
    controller_.reset();
    runtime_.reset();
    platform::SharedMemory::remove(names_.section);
    platform::NamedEvent::remove(names_.event);
  }
  SessionController& controller() { return *controller_; }
  AsyncRuntime& runtime() { return *runtime_; }
  bool wait_state(const std::function<bool(const SessionState&)>& condition) {
    return SessionHarness::eventually(
        [&] { return controller_->state().with_lock([&](SessionState& state) { return condition(state); }); });
  }

 private:
  SharedFrameNames names_;
  std::unique_ptr<AsyncRuntime> runtime_;
  std::unique_ptr<SessionController> controller_;
};

bool has_call(const AdbStandIn& adb, const std::string& call) {
  const auto calls = adb.calls();
  return std::find(calls.begin(), calls.end(), call) != calls.end();
}

TEST(SessionUsb, ConnectsUnencryptedThroughTheForwardAndRemovesItOnStop) {
  AdbStandIn adb("exit 0");
  UsbHarness harness("UsbOk", adb, kAdbTimeLimit);
  FakePhone phone;
  const std::string tcp = "tcp:" + std::to_string(phone.port());
  harness.controller().start_session({UsbConnect{"R58N123ABC", phone.port(), phone.port()}, {}});
  const SessionHello hello = phone.accept();
  EXPECT_FALSE(hello.supports_e2ee);
  ASSERT_TRUE(harness.wait_state([](const SessionState& s) { return std::holds_alternative<StatusConnected>(s.status); }));
  const SessionState state = harness.controller().state().snapshot();
  EXPECT_EQ(state.status, (SessionStatus{StatusConnected{"Fake Phone", "USB ADB", false}}));
  EXPECT_EQ(state.status_detail, "Connected to Fake Phone (USB ADB)");
  EXPECT_FALSE(has_call(adb, "-s R58N123ABC forward --remove " + tcp));  // still in use

  harness.controller().stop_session();
  EXPECT_TRUE(SessionHarness::eventually([&] { return has_call(adb, "-s R58N123ABC forward --remove " + tcp); }));
  EXPECT_EQ(adb.calls(), (std::vector<std::string>{"-s R58N123ABC forward " + tcp + " " + tcp,
                                                   "-s R58N123ABC forward --remove " + tcp}));
}

TEST(SessionUsb, AHungToolBlocksNothingAndItsForwardIsRemovedAfterStop) {
  AdbStandIn adb("[ \"$4\" = --remove ] && exit 0\nexec /bin/sleep 600");
  UsbHarness harness("UsbHung", adb, 4s);
  harness.controller().start_session({UsbConnect{"HUNG1", 7878, 7878}, {}});
  ASSERT_TRUE(harness.wait_state([](const SessionState& s) {
    return s.status == SessionStatus{StatusConnecting{"Connecting via USB (ADB HUNG1)..."}} &&
           s.status_detail == "Connecting via USB (ADB HUNG1)...";
  }));
  ASSERT_TRUE(SessionHarness::eventually([&] { return has_call(adb, "-s HUNG1 forward tcp:7878 tcp:7878"); }));

  // The run time's worker still runs other work while the tool hangs.
  std::promise<void> ran;
  asio::post(harness.runtime().executor(), [&] { ran.set_value(); });
  ASSERT_EQ(ran.get_future().wait_for(20s), std::future_status::ready);
  EXPECT_EQ(adb.calls().size(), 1u);  // the tool had not been stopped yet

  // Stop returns at once; the task ends after the kill and removes the
  // forward the tool may have made in the meantime, writing nothing more.
  harness.controller().stop_session();
  EXPECT_TRUE(SessionHarness::eventually([&] { return has_call(adb, "-s HUNG1 forward --remove tcp:7878"); }));
  EXPECT_TRUE(SessionHarness::eventually([&] { return harness.controller().task_finished(); }));
  EXPECT_EQ(harness.controller().state().snapshot().status, SessionStatus{StatusIdle{}});
}

}  // namespace
}  // namespace quillonex::desktop
