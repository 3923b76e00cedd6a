// The command queue between the window (or the headless tool) and a session
// task: unbounded, so the window never waits on it. Made by the controller
// for each task; the controller closes it when the session stops, which ends
// the task's wait for commands. Any thread may queue; the task receives on
// the run time's thread.
#pragma once

#include <cstddef>
#include <limits>
#include <utility>

#include <asio/experimental/concurrent_channel.hpp>

#include "protocol/camera_command.h"

namespace quillonex::desktop {

using CommandChannel = asio::experimental::concurrent_channel<void(asio::error_code, CameraCommand)>;
inline constexpr std::size_t kUnboundedCommands = std::numeric_limits<std::size_t>::max();

// Queues `command` behind the others without waiting; any thread. False when
// the channel is closed (the session has ended). A send operation rather than
// try_send: should a waiting receive ever be cancelled, this Asio version
// leaves the channel refusing try_send until the next receive starts, even
// with room in its buffer; a send operation is never refused, it is kept, in
// order, until a receive takes it.
inline bool queue_command(CommandChannel& channel, CameraCommand command) {
  if (!channel.is_open()) return false;
  channel.async_send(asio::error_code{}, std::move(command), [](asio::error_code) {});
  return true;
}

}  // namespace quillonex::desktop
