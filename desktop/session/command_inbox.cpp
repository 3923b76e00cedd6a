/*
 * Moves commands one at a time from the channel into a single slot, through state shared with the
 * waiting receive's handler; a full slot holds back the next receive until it is emptied.
 */
#include "desktop/session/command_inbox.h"

#include <utility>

namespace quillonex::desktop {

CommandInbox::CommandInbox(std::shared_ptr<CommandChannel> channel) : channel_(std::move(channel)) {}

std::optional<CameraCommand> CommandInbox::take() { return std::exchange(state_->command, std::nullopt); }

void CommandInbox::arm(std::function<void()> wake) {
  State& state = *state_;
  // Stored before the early return, so a receive already waiting calls this wake.
  state.wake = std::move(wake);
  if (state.command || state.pending || state.ended) return;
  state.pending = true;
  channel_->async_receive([state = state_, weak = std::weak_ptr<CommandChannel>(channel_)](asio::error_code error,
                                                                                           CameraCommand command) {
    state->pending = false;
    const auto channel = weak.lock();
    if (!error) {
      state->command = std::move(command);
    } else if (!channel || !channel->is_open()) {
      // An error while the channel is still open leaves ended false, so a later arm can receive
      // again.
      state->ended = true;
    }
    if (state->wake) state->wake();
  });
}

void CommandInbox::discard_waiting() {
  state_->command.reset();
  // While a receive waits the queue holds nothing; otherwise take what it holds.
  if (state_->pending) return;
  while (channel_->try_receive([](asio::error_code, CameraCommand) {})) {
  }
}

}  // namespace quillonex::desktop
