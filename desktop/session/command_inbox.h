// CommandInbox: the receiving side of a session task's command queue, for
// the task's whole life. It keeps at most one receive of its own waiting on
// the queue and holds what that receive took until a loop asks for it.
//
// A receive that waits is never cancelled (this Asio version's buffered
// channels misbehave after a cancelled receive, see loop_sources.h), so it
// can outlive the main loop that started it: a session that reconnects runs
// one loop per connection, and the next loop gets the command that the
// previous loop's receive took, instead of that command being lost.
//
// Owned by the session task; used on the run time's thread only. The waiting
// receive holds only the shared state, so it may complete after the inbox is
// gone (when the controller closes the queue).
#pragma once

#include <functional>
#include <memory>
#include <optional>

#include "desktop/session/session_commands.h"
#include "protocol/camera_command.h"

namespace quillonex::desktop {

class CommandInbox {
 public:
  explicit CommandInbox(std::shared_ptr<CommandChannel> channel);
  CommandInbox(const CommandInbox&) = delete;
  CommandInbox& operator=(const CommandInbox&) = delete;

  // The command received, if one is held.
  std::optional<CameraCommand> take();
  bool holds_command() const { return state_->command.has_value(); }
  // The queue was closed (the window stopped the session) and is drained.
  bool ended() const { return state_->ended; }
  // Starts a receive unless one is waiting, a command is held or the queue
  // has ended; `wake` is called when a receive completes (the latest one
  // given, so a new loop's wake replaces the previous loop's).
  void arm(std::function<void()> wake);
  // Drops the held command and every command queued behind it (those the
  // user gave while no phone was connected; the mirror of the requested
  // settings already holds their effect).
  void discard_waiting();

 private:
  struct State {
    std::optional<CameraCommand> command;
    bool pending = false;
    bool ended = false;
    std::function<void()> wake;
  };
  std::shared_ptr<CommandChannel> channel_;
  std::shared_ptr<State> state_ = std::make_shared<State>();
};

}  // namespace quillonex::desktop
