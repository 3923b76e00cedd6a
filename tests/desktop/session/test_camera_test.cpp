// The test camera through the session controller, as the window drives it:
// start, the frame tick's output, commands, the closing fade with resume and
// stop, and the paths without a section or without anyone looking.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <stdexcept>
#include <thread>

#include "desktop/session/runtime.h"
#include "desktop/session/session.h"
#include "platform/named_event.h"
#include "platform/shared_memory.h"
#include "shared/shared_frame.h"

namespace quillonex::desktop {
namespace {

// The process id keeps test programs running side by side apart, and the counter does the same for
// harnesses within one program, so no test opens another's section.
SharedFrameNames unique_names() {
  static std::atomic<int> counter{0};
  const std::string suffix = std::to_string(::getpid()) + "_" + std::to_string(counter++);
  return {"QxTestCamSect_" + suffix, "QxTestCamEvt_" + suffix};
}

// Polls every 5 ms for up to 20 s. The condition runs on the calling thread, and a true result
// returns at once, so the long limit costs time only when a test fails.
bool eventually(const std::function<bool()>& condition) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while (std::chrono::steady_clock::now() < deadline) {
    if (condition()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  // One last look, in case the condition came true during the final sleep.
  return condition();
}

// The zero values double as "nothing to read": published() returns them when there is no section,
// no valid header or no frame.
struct Published {
  bool has_frame = false;
  std::uint32_t width = 0, height = 0, fps = 0;
};

// Owns a runtime and a controller running on it, and reads the results from both ends: the session
// state through the controller, and the published picture through the named section, as a separate
// reader would.
class TestCameraHarness {
 public:
  explicit TestCameraHarness(SharedFrameNames names = unique_names(), std::function<void()> request_repaint = [] {})
      : names_(std::move(names)) {
    runtime_ = std::move(*AsyncRuntime::start());
    SessionEnvironment environment;
    // The controller works on this runtime's executor, so the runtime has to outlive it; the
    // destructor resets them in that order.
    environment.executor = runtime_->executor();
    environment.frame_names = names_;
    environment.request_repaint = std::move(request_repaint);
    controller_ = std::make_unique<SessionController>(std::move(environment));
  }
  ~TestCameraHarness() {
    controller_.reset();  // stops at once
    runtime_.reset();
    // The names go last, when the controller that was given them no longer exists.
    platform::SharedMemory::remove(names_.section);
    platform::NamedEvent::remove(names_.event);
  }

  SessionController& controller() { return *controller_; }
  SessionState snapshot() { return controller_->state().snapshot(); }
  bool wait_state(const std::function<bool(const SessionState&)>& condition) {
    // The condition runs inside with_lock, so it should just read the state it is handed and not
    // go back to the controller for it.
    return eventually([&] { return controller_->state().with_lock([&](SessionState& state) { return condition(state); }); });
  }
  bool has_preview() {
    return controller_->state().with_lock_and_preview(
        [](SessionState&, std::optional<PreviewPicture>& preview) { return preview.has_value(); });
  }
  Published published() const {
    // Opened afresh on every call, so a section that appears or is cleared between two polls is
    // noticed.
    auto memory = platform::SharedMemory::open_read_only(names_.section, shared_frame::kSectionSize);
    if (!memory) return {};
    const auto header = shared_frame::load_header(*shared_frame::header_of(memory->data()));
    // The slot number comes out of shared memory, so it is checked against kSlotCount before
    // slot_of turns it into an address.
    if (!header.valid() || header.has_frame == 0 || header.active_slot >= shared_frame::kSlotCount) return {};
    const auto* slot = shared_frame::slot_of(memory->data(), header.active_slot);
    return {true, slot->width.load(), slot->height.load(), slot->fps.load()};
  }
  bool wait_published(const std::function<bool(const Published&)>& condition) {
    return eventually([&] { return condition(published()); });
  }

 private:
  SharedFrameNames names_;
  std::unique_ptr<AsyncRuntime> runtime_;
  std::unique_ptr<SessionController> controller_;
};

// The 30 is the frame rate the tests later expect in camera_state.fps and in the published slot.
const StreamOptions kWindowOptions{30, true, true};

bool connected(const SessionState& state) { return std::holds_alternative<StatusConnected>(state.status); }

TEST(TestCamera, ConnectsAtOnceAndPublishesEveryFrameTick) {
  TestCameraHarness harness;
  harness.controller().start_test_camera(kWindowOptions);
  // Twenty frames take about two thirds of a second at 30 fps, which leaves time for a received
  // rate above zero to be measured before it is checked below.
  ASSERT_TRUE(harness.wait_state([](const SessionState& state) { return state.frame_sequence >= 20; }));
  const SessionState state = harness.snapshot();
  ASSERT_TRUE(connected(state));
  EXPECT_EQ(std::get<StatusConnected>(state.status), (StatusConnected{"Harbinova Test Camera", "TEST CAMERA", true}));
  EXPECT_EQ(state.status_detail, "Test Camera active");
  EXPECT_EQ(state.decoder_label, "Test Camera (Raw RGBA)");
  EXPECT_TRUE(state.test_camera_active);
  EXPECT_FALSE(state.test_camera_stopping);
  // Counts connections of this controller, starting at 1; the fade test below sees 2 after a
  // resume and 3 after a fresh start.
  EXPECT_EQ(state.session_identity, 1u);
  ASSERT_TRUE(state.capabilities.has_value());
  EXPECT_EQ(state.capabilities->cameras.size(), 4u);
  EXPECT_EQ(state.camera_state.fps, 30u);
  EXPECT_TRUE(state.virtual_camera_active);
  EXPECT_FALSE(state.virtual_camera_note.has_value());
  EXPECT_EQ(state.round_trip_ms, 0.8f);
  EXPECT_EQ(state.statistics.bitrate_kbps, 14'000u);
  EXPECT_EQ(state.telemetry.battery_percent, 87);
  EXPECT_EQ(state.telemetry.wifi_rssi_dbm, -42);
  EXPECT_GT(state.statistics.received_fps, 0.0f);
  EXPECT_TRUE(harness.has_preview());
  const Published published = harness.published();
  EXPECT_TRUE(published.has_frame);
  EXPECT_EQ(published.width, 960u);
  EXPECT_EQ(published.height, 540u);
  EXPECT_EQ(published.fps, 30u);
}

TEST(TestCamera, CommandsChangeTheFrameRateAndTheOrientation) {
  TestCameraHarness harness;
  harness.controller().start_test_camera(kWindowOptions);
  ASSERT_TRUE(harness.wait_published([](const Published& p) { return p.has_frame; }));
  struct Case {
    CameraCommand command;
    Published expected;
  };
  // The rows build on each other. A rate of 240 is cut to 120 and one of 10 raised to 24, which
  // the two transforms then keep. The requested size never changes the 960x540 picture, but 450
  // degrees is a quarter turn past a full one and swaps the sides; 180 puts them back.
  const Case cases[] = {
      {SetStreamProfile{1920, 1080, 240, VideoCodec::H264, 8000}, {true, 960, 540, 120}},
      {SetStreamProfile{1280, 720, 10, VideoCodec::H264, 8000}, {true, 960, 540, 24}},
      {SetTransform{450, false, true}, {true, 540, 960, 24}},
      {SetTransform{180, false, false}, {true, 960, 540, 24}},
  };
  for (const Case& test : cases) {
    ASSERT_TRUE(harness.controller().send_command(test.command));
    // Commands take effect in the task, not within send_command, so the section is polled. Width,
    // height and rate must match in the same reading.
    EXPECT_TRUE(harness.wait_published([&](const Published& p) {
      return p.width == test.expected.width && p.height == test.expected.height && p.fps == test.expected.fps;
    })) << command_name(test.command);
  }
  // Telemetry reports the 10 fps that was asked for, although the picture is published at 24.
  EXPECT_TRUE(harness.wait_state([](const SessionState& s) { return s.telemetry.actual_fps == 10.0f; }));
}

// Goes through both ends of a fade with one controller: interrupted by a new start, then left to
// run out, then followed by a start from idle.
TEST(TestCamera, StopFadesOutAndResumeDuringTheFadeIsNeverLost) {
  TestCameraHarness harness;
  SessionController& controller = harness.controller();
  controller.start_test_camera(kWindowOptions);
  ASSERT_TRUE(harness.wait_state([](const SessionState& s) { return s.frame_sequence >= 10; }));

  // Stop asks for the fade; the window sees "stopping" at once.
  controller.stop_session();
  // Read without waiting, so stop_session itself must set the flag before it returns, not the task
  // at its next frame.
  EXPECT_TRUE(harness.snapshot().test_camera_stopping);
  // Makes sure the fade is really under way, so that the start below interrupts it and does not
  // merely precede it.
  ASSERT_TRUE(harness.wait_state([](const SessionState& s) { return s.stop_progress > 0.2f; }));
  // Test Camera during the fade: the same task goes on as a new connection.
  controller.start_test_camera(kWindowOptions);
  SessionState resumed = harness.snapshot();
  EXPECT_EQ(resumed.session_identity, 2u);
  EXPECT_FALSE(resumed.test_camera_stopping);
  EXPECT_TRUE(connected(resumed));
  // Well past the fade's end it still runs.
  const std::uint64_t frames = resumed.frame_sequence;
  // Sixty more frames are about two seconds at 30 fps. They are counted from the resumed snapshot,
  // so frames from before the resume cannot satisfy the wait.
  ASSERT_TRUE(harness.wait_state([&](const SessionState& s) { return s.frame_sequence >= frames + 60; }));
  resumed = harness.snapshot();
  EXPECT_TRUE(connected(resumed));
  EXPECT_FALSE(resumed.test_camera_stopping);
  EXPECT_EQ(resumed.stop_progress, 0.0f);
  EXPECT_TRUE(controller.session_running());

  // Stop again and let the fade run out: idle, the section cleared, the task ended.
  controller.stop_session();
  ASSERT_TRUE(harness.wait_state([](const SessionState& s) { return std::holds_alternative<StatusIdle>(s.status); }));
  const SessionState idle = harness.snapshot();
  EXPECT_EQ(idle.status_detail, "Ready");
  EXPECT_FALSE(idle.capabilities.has_value());
  EXPECT_FALSE(idle.test_camera_active);
  EXPECT_FALSE(harness.has_preview());
  // Idle can show before the task has ended, so its end is awaited separately, and the section is
  // read after that.
  EXPECT_TRUE(eventually([&] { return controller.task_finished(); }));
  EXPECT_FALSE(harness.published().has_frame);

  // "Test Camera" now starts a fresh one.
  controller.start_test_camera(kWindowOptions);
  // A single frame is enough here, because going idle ended the earlier run and this start needs a
  // new task.
  ASSERT_TRUE(harness.wait_state([](const SessionState& s) { return s.test_camera_active && s.frame_sequence > 0; }));
  EXPECT_EQ(harness.snapshot().session_identity, 3u);
}

// The first stop begins the fade and the second cuts it short. Idle must be visible as soon as the
// second call returns, without any polling.
TEST(TestCamera, ASecondStopEndsItAtOnceAndNothingIsWrittenAfterwards) {
  TestCameraHarness harness;
  SessionController& controller = harness.controller();
  controller.start_test_camera(kWindowOptions);
  ASSERT_TRUE(harness.wait_state([](const SessionState& s) { return s.frame_sequence >= 5; }));
  controller.stop_session();
  controller.stop_session();
  const SessionState stopped = harness.snapshot();
  EXPECT_TRUE(std::holds_alternative<StatusIdle>(stopped.status));
  EXPECT_FALSE(stopped.test_camera_active);
  EXPECT_TRUE(eventually([&] { return controller.task_finished(); }));
  // Taken after the task has ended, so a late write by it would show up here as a frame count
  // above zero or an active camera.
  const SessionState later = harness.snapshot();
  EXPECT_EQ(later.frame_sequence, 0u);
  EXPECT_FALSE(later.test_camera_active);
}

TEST(TestCamera, AnExceptionEndsItAsFailedWithTheSectionCleared) {
  // The window's repaint request is the call out of the task a test can make
  // throw; the task's twentieth comes well after the first pictures were
  // published (the controller's own, on the test's thread, never throw).
  std::atomic<int> calls{0};
  // The callback holds this and the call counter by reference, so both are declared before the
  // harness and are destroyed after it.
  const std::thread::id test_thread = std::this_thread::get_id();
  TestCameraHarness harness(unique_names(), [&] {
    // The thread test comes first, so calls from the test's thread are not counted. Comparing with
    // == makes it throw once, leaving any repaint request made while the failure is handled
    // unharmed.
    if (std::this_thread::get_id() != test_thread && ++calls == 20) throw std::runtime_error("render failed");
  });
  harness.controller().start_test_camera(kWindowOptions);
  ASSERT_TRUE(eventually([&] { return harness.controller().task_finished(); }));
  const SessionState state = harness.snapshot();
  ASSERT_TRUE(std::holds_alternative<StatusFailed>(state.status));
  EXPECT_EQ(std::get<StatusFailed>(state.status).message, "Session ended unexpectedly: render failed");
  EXPECT_EQ(state.status_detail, "Session ended unexpectedly: render failed");
  EXPECT_FALSE(state.test_camera_active);
  EXPECT_FALSE(state.virtual_camera_active);
  // Unlike a stop, a failure keeps the frame count, which also proves that the camera had been
  // running before the throw.
  EXPECT_GT(state.frame_sequence, 0u);
  EXPECT_FALSE(harness.published().has_frame);
}

TEST(TestCamera, WithoutASectionThePreviewStillShowsThePicture) {
  // A name the system refuses, so the section cannot be created.
  TestCameraHarness harness({"Qx/Bad/Section", "Qx/Bad/Event"});
  // The start must still succeed: a missing section costs the virtual camera, not the session.
  harness.controller().start_test_camera(kWindowOptions);
  ASSERT_TRUE(harness.wait_state([](const SessionState& s) { return s.frame_sequence >= 5; }));
  ASSERT_TRUE(eventually([&] { return harness.has_preview(); }));
  const SessionState state = harness.snapshot();
  // The note is how the user learns that the output is missing, since the session itself goes on;
  // in the normal run above it stays empty.
  EXPECT_TRUE(state.virtual_camera_note.has_value());
  EXPECT_FALSE(state.virtual_camera_active);
  EXPECT_EQ(state.decoder_label, "Test Camera");
}

// Frames are still counted while neither output wants them, so the session's progress does not
// depend on a viewer.
TEST(TestCamera, WithNobodyLookingNothingIsPublishedAndStopStillEnds) {
  TestCameraHarness harness;
  SessionController& controller = harness.controller();
  // Both are switched off before the start, so that not even a first frame can reach the preview
  // or the section.
  controller.cells().preview_enabled.store(false);
  controller.cells().virtual_camera_output.store(false);
  controller.start_test_camera(kWindowOptions);
  ASSERT_TRUE(harness.wait_state([](const SessionState& s) { return s.frame_sequence >= 10; }));
  EXPECT_FALSE(harness.published().has_frame);
  EXPECT_FALSE(harness.has_preview());
  EXPECT_FALSE(harness.snapshot().virtual_camera_active);
  // A single stop, so this takes the fading path, which must reach idle even though no picture is
  // shown.
  controller.stop_session();
  EXPECT_TRUE(harness.wait_state([](const SessionState& s) { return std::holds_alternative<StatusIdle>(s.status); }));
  EXPECT_TRUE(eventually([&] { return controller.task_finished(); }));
}

}  // namespace
}  // namespace quillonex::desktop
