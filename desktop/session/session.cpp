#include "desktop/session/session.h"

#include <asio/co_spawn.hpp>

#include "desktop/audio/audio_output.h"
#include "desktop/session/session_task.h"
#include "platform/log.h"
#include "platform/memory_trim.h"

// GCC 12 takes Asio's coroutine frame allocator (aligned new with a matching
// sized delete) for a mismatched pair; the pairing is correct.
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"
#endif

namespace quillonex::desktop {
namespace {

// The coroutine owns its task; the window keeps only the shared flags. The
// task is passed as a named copy (GCC 12 mishandles some moved-in
// by-value coroutine arguments).
asio::awaitable<void> run_session(std::shared_ptr<SessionTask> task) { co_await task->run(); }

}  // namespace

SessionController::SessionController(SessionEnvironment environment) : environment_(std::move(environment)) {
  if (!environment_.adb) environment_.adb = std::make_shared<AdbWorker>();
}

SessionController::~SessionController() {
  if (current_) stop_session();
}

void SessionController::start_session(ConnectRequest request) {
  stop_session();
  if (environment_.audio != nullptr) {
    if (request.options.stream_audio) {
      environment_.audio->ensure_started();
    } else {
      environment_.audio->stop();  // also empties the queue and zeroes the level
    }
  }
  auto running = std::make_shared<RunningSession>();
  running->commands = std::make_shared<CommandChannel>(environment_.executor, kUnboundedCommands);

  SessionInputs inputs{std::move(request), environment_, state_, cells_, running->commands, running->stop};
  auto task = std::make_shared<SessionTask>(std::move(inputs));
  asio::co_spawn(environment_.executor, run_session(task),
                 [finished = running->finished](std::exception_ptr failure) {
                   if (failure) {
                     try {
                       std::rethrow_exception(failure);
                     } catch (const std::exception& error) {
                       log::get("quillonex_desktop")->error("session task ended by an exception: {}", error.what());
                     }
                   }
                   finished->store(true);
                 });
  last_finished_ = running->finished;
  current_ = std::move(running);
}

void SessionController::stop_session() {
  if (current_) {
    current_->stop->store(true);
    current_->commands->close();  // the task's wait ends at once
    current_.reset();
  }
  if (environment_.audio != nullptr) environment_.audio->stop();
  cells_->requested_bitrate_kbps.store(0);
  state_->reset();
  platform::trim_working_set();
  environment_.request_repaint();
}

bool SessionController::send_command(CameraCommand command) {
  if (!current_ || current_->finished->load()) return false;
  return current_->commands->try_send(asio::error_code{}, std::move(command));
}

bool SessionController::session_running() const { return current_ && !current_->finished->load(); }

bool SessionController::task_finished() const { return !last_finished_ || last_finished_->load(); }

}  // namespace quillonex::desktop
