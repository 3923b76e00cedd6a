// FrameTransport: what a framed link reads whole stream frames from and
// writes them to. Over TCP the frames follow each other in the byte stream
// (read_frame/write_frame of framing.h); over the browser phone's WebSocket
// each frame is one binary message. The link's reader task is the only
// reader and its writer task the only writer.
//
// Shared by the link's two tasks (the last to end frees it); its operations
// run on its executor, the run time's worker thread.
#pragma once

#include <asio/any_io_executor.hpp>
#include <asio/awaitable.hpp>

#include "protocol/frame.h"
#include "base/result.h"
#include "transport/link_activity.h"
#include "transport/transport_error.h"

namespace quillonex {

class FrameTransport {
 public:
  virtual ~FrameTransport() = default;

  virtual asio::any_io_executor executor() = 0;
  // The next frame: ConnectionClosed at a clean end, Io or Frame otherwise.
  // With `activity`, every read that brings bytes (part of a frame or not)
  // is noted there.
  virtual asio::awaitable<Result<StreamFrame, TransportError>> read_frame(LinkActivity* activity) = 0;
  virtual asio::awaitable<Status<TransportError>> write_frame(const StreamFrame& frame) = 0;
  // The writer is done: no frame follows (TCP: half-close; WebSocket: a
  // Close message, then half-close).
  virtual asio::awaitable<void> finish_sending() = 0;
  // Nobody takes frames any more: a pending read ends soon. Called on the executor.
  virtual void stop_reading() = 0;
};

}  // namespace quillonex
