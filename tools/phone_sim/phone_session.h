// One connection of the phone simulator, after the handshake: answers Pings,
// logs what the desktop sends, sends Telemetry at its own pace, and streams
// the test camera's video and microphone tone. Runs as
// coroutines on the caller's executor until the desktop closes the link.
#pragma once

#include <cstdint>
#include <memory>

#include <asio/awaitable.hpp>
#include <asio/ip/tcp.hpp>

#include "phone_handshake.h"
#include "sim_options.h"
#include "protocol/capabilities.h"
#include "video_source.h"
#include "stop_signal.h"
#include "transport/framing.h"

namespace quillonex::phone_sim {

// What the connection's tasks share. Lives as long as the connection.
struct PhoneConnection {
  const SimOptions& options;
  FrameSender outgoing;
  FrameReceiver incoming;
  std::uint32_t next_sequence = 1;
  std::uint64_t frames_received = 0;
  VideoSource* video = nullptr;  // the camera streaming on this connection, if any
  DeviceCapabilities capabilities{};  // what the desktop was told, with the current camera state

  // Stamps `frame` with the next sequence number and queues it.
  asio::awaitable<bool> send(StreamFrame frame);
  // Sends the capabilities with the current camera state.
  asio::awaitable<bool> send_capabilities();
};

// Serves one desktop on `socket` (handshake included). Returns when the link
// ends or `stop` is requested; either way the link is closed in order.
asio::awaitable<void> serve_desktop(asio::ip::tcp::socket socket, const SimOptions& options, StopSignal& stop);
// The same over any frame transport (the browser phone's WebSocket).
asio::awaitable<void> serve_desktop(std::shared_ptr<FrameTransport> transport, const SimOptions& options,
                                    StopSignal& stop);

}  // namespace quillonex::phone_sim
