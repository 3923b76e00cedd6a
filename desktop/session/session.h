// SessionController: the window's handle on the session — the one place
// where a phone's stream becomes pictures in the shared frame section,
// preview pictures in SessionState and sound in the audio output.
//
//   start_session(request)  stops the current session, then spawns a new
//                           session task on the run time (session_task.h)
//   send_command(command)   queues a camera command (unbounded; never waits)
//   stop_session()          sets the task's stop flag, drops its command
//                           queue and resets SessionState under its lock;
//                           a running test camera instead plays its
//                           closing fade and then ends itself
//   start_test_camera(opts) starts the built-in test camera, or resumes it
//                           while its closing fade runs
//
// The controller lives on the window thread (or the headless front end's
// main thread) for the life of the application; it owns the SessionState
// record, the window's cells and the current task's stop flag and command
// queue. The task itself runs on the run time's worker thread; once stopped
// it writes nothing into SessionState again, even if it is still finishing
// its last wait.
#pragma once

#include <atomic>
#include <exception>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include <asio/any_io_executor.hpp>

#include "desktop/session/connect_request.h"
#include "desktop/publish/frame_publisher.h"
#include "desktop/session/session_state.h"
#include "protocol/camera_command.h"
#include "transport/adb_worker.h"

namespace quillonex {
class DiscoveryTable;
}

namespace quillonex::desktop {

class AudioOutput;
class SystemCamera;
struct RunningSession;

// What every session of the application shares.
struct SessionEnvironment {
  asio::any_io_executor executor;  // the run time's
  AudioOutput* audio = nullptr;    // the application's playback; none: audio is dropped
  std::function<void()> request_repaint = [] {};
  SharedFrameNames frame_names;    // tests use names of their own
  // The system's own camera and microphone beside the section (PipeWire on
  // Linux); none: the section alone. Outlives the run time's tasks.
  SystemCamera* system_camera = nullptr;
  // Runs the Android debug bridge tool for USB sessions (and the window's
  // phone list); the controller makes one when none is given.
  std::shared_ptr<AdbWorker> adb;
  // The phones heard announcing themselves on the LAN; none: not listened
  // to. A Wi-Fi session that reconnects tries at once when its phone is
  // heard again, instead of waiting for the next attempt on its schedule.
  std::shared_ptr<DiscoveryTable> discovery;
};

// The Failed text of a task that ended by an exception (of any type):
// "Session ended unexpectedly", followed by ": {what}" for a std::exception.
// The window shows the bare text when it finds a task ended while its status
// still says Connecting or Connected.
inline constexpr char kSessionEndedUnexpectedly[] = "Session ended unexpectedly";
std::string abnormal_ending_text(std::exception_ptr failure);

class SessionController {
 public:
  explicit SessionController(SessionEnvironment environment);
  // Stops the running session.
  ~SessionController();
  SessionController(const SessionController&) = delete;
  SessionController& operator=(const SessionController&) = delete;

  // Stops the current session, starts or stops local playback for the
  // request's stream audio, then spawns the session task.
  void start_session(ConnectRequest request);
  // The window's stop: stop flag, command queue dropped, playback stopped,
  // bitrate cell 0, SessionState reset, working set trimmed, repaint. While
  // a test camera runs and is not yet fading, only asks it for its closing
  // fade (it resets SessionState itself at the end); a second stop then
  // stops at once.
  void stop_session();
  // The window's "Test Camera": resumes a test camera whose closing fade is
  // running (new session identity, playback restarted when `options` want
  // audio), else starts a new one through start_session.
  void start_test_camera(StreamOptions options);
  // Asks a running test camera for its closing fade; false when no test
  // camera runs or it is already fading.
  bool begin_test_camera_fade();
  // Queues `command` for the running session; false when none runs.
  bool send_command(CameraCommand command);

  // True from start_session until the task has ended (after its clean-up)
  // or stop_session was called.
  bool session_running() const;
  // True when the last task started has ended, stopped or not (a stopped
  // task may still finish its last wait for a moment).
  bool task_finished() const;

  SharedSessionState& state() { return *state_; }
  AdbWorker& adb() { return *environment_.adb; }
  SessionCells& cells() { return *cells_; }

 private:
  void end_session();  // the stop without a fade

  SessionEnvironment environment_;
  std::shared_ptr<SharedSessionState> state_ = std::make_shared<SharedSessionState>();
  std::shared_ptr<SessionCells> cells_ = std::make_shared<SessionCells>();
  std::shared_ptr<RunningSession> current_;
  std::shared_ptr<std::atomic<bool>> last_finished_;
};

}  // namespace quillonex::desktop
