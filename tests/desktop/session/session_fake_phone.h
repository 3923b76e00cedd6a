// Test helpers for the session tests: a phone played by the test itself over
// loopback (blocking sockets on the test thread, so every byte it sends is
// chosen by the test), a session controller on its own run time with
// test-only shared frame names, and a patient wait on SessionState.
#pragma once

#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <asio/io_context.hpp>
#include <asio/ip/tcp.hpp>
#include <asio/read.hpp>
#include <asio/write.hpp>

#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <thread>

#include "desktop/session/runtime.h"
#include "desktop/session/session.h"
#include "platform/named_event.h"
#include "platform/shared_memory.h"
#include "protocol/hello.h"
#include "protocol/media_payload.h"
#include "tests/support/frame_socket.h"
#include "tests/support/object_names.h"

namespace quillonex::desktop::testing {

using asio::ip::tcp;

class FakePhone {
 public:
  FakePhone() : acceptor_(io_, tcp::endpoint(asio::ip::make_address("127.0.0.1"), 0)) {}

  std::uint16_t port() const { return acceptor_.local_endpoint().port(); }
  std::string address() const { return "127.0.0.1:" + std::to_string(port()); }

  // Accepts the desktop without reading anything yet.
  void accept_only() {
    acceptor_.accept(socket_);
    timeval timeout{10, 0};  // a stuck session fails the test instead of hanging it
    ::setsockopt(socket_.native_handle(), SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout);
  }
  // Accepts the desktop, reads its Hello and answers without encryption.
  SessionHello accept(std::string name = "Fake Phone") {
    accept_only();
    const StreamFrame hello = read();
    auto desktop = parse_hello(hello.payload);
    const SessionHello answer{std::move(name), PeerRole::Phone, std::string(64, '0'), false};
    write(*hello_frame(PacketType::HelloAck, answer, wall_clock_us()));
    return desktop ? *desktop : SessionHello{};
  }

  // Closes the phone's side at once (its app killed); the next accept takes
  // the desktop's next connection on the same port.
  void drop() {
    asio::error_code ignored;
    socket_.close(ignored);
  }

  StreamFrame read() { return test_support::read_plain_frame(socket_); }
  // The next frame of `type`, skipping others.
  StreamFrame read_next(PacketType type) {
    for (;;) {
      StreamFrame frame = read();
      if (frame.packet_type == type) return frame;
    }
  }
  void write(const StreamFrame& frame) { write_bytes(encode_frame(frame)); }
  void write_bytes(std::span<const std::uint8_t> bytes) { asio::write(socket_, asio::buffer(bytes.data(), bytes.size())); }
  // Ends the phone's side of the stream; unread bytes from the desktop stay
  // unread without resetting the connection.
  void finish_sending() {
    asio::error_code ignored;
    socket_.shutdown(tcp::socket::shutdown_send, ignored);
  }
  // True when the desktop closed its side (reads end).
  bool desktop_closed() {
    try {
      for (;;) read();
    } catch (const std::exception&) {
      return true;
    }
  }

 private:
  asio::io_context io_;
  tcp::acceptor acceptor_;
  tcp::socket socket_{io_};
};

inline SharedFrameNames unique_frame_names(const std::string& tag) {
  return {test_support::unique_object_name("QxTest" + tag + "Sect"),
          test_support::unique_object_name("QxTest" + tag + "Evt")};
}

// A controller on a run time of its own; the section and event are removed at the end.
class SessionHarness {
 public:
  // `request_repaint` is what the session calls (on the run time's thread)
  // when the window should draw.
  explicit SessionHarness(const std::string& tag, std::function<void()> request_repaint = [] {})
      : names_(unique_frame_names(tag)) {
    runtime_ = std::move(*AsyncRuntime::start());
    SessionEnvironment environment;
    environment.executor = runtime_->executor();
    environment.frame_names = names_;
    environment.request_repaint = std::move(request_repaint);
    controller_ = std::make_unique<SessionController>(std::move(environment));
  }
  ~SessionHarness() {
    controller_->stop_session();
    wait_finished();
    controller_.reset();
    runtime_.reset();
    platform::SharedMemory::remove(names_.section);
    platform::NamedEvent::remove(names_.event);
  }

  SessionController& controller() { return *controller_; }
  const SharedFrameNames& names() const { return names_; }
  bool wait_finished() {
    return eventually([&] { return controller_->task_finished(); });
  }
  // Waits (generously) for `condition` on the state; false if it never held.
  bool wait_state(const std::function<bool(const SessionState&)>& condition) {
    return eventually([&] { return controller_->state().with_lock([&](SessionState& state) { return condition(state); }); });
  }
  // Waits (generously) for `condition` on the latest-frame slot, leaving the picture there.
  bool wait_preview(const std::function<bool(const std::optional<PreviewPicture>&)>& condition) {
    return eventually([&] {
      return controller_->state().with_lock_and_preview(
          [&](SessionState&, std::optional<PreviewPicture>& preview) { return condition(preview); });
    });
  }
  SessionState snapshot() { return controller_->state().snapshot(); }

  static bool eventually(const std::function<bool()>& condition, std::chrono::seconds limit = std::chrono::seconds(20)) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < deadline) {
      if (condition()) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return condition();
  }

 private:
  SharedFrameNames names_;
  std::unique_ptr<AsyncRuntime> runtime_;
  std::unique_ptr<SessionController> controller_;
};

inline ConnectRequest wifi_request(std::string address, bool stream_audio = true, std::string passphrase = {},
                                   bool encryption = false) {
  ConnectRequest request;
  request.kind = WifiConnect{std::move(address), std::move(passphrase), encryption};
  request.options.stream_audio = stream_audio;
  return request;
}

// A raw RGBA key frame of a pattern that `seed` shifts.
inline StreamFrame raw_video(std::uint32_t width, std::uint32_t height, std::uint8_t seed, std::uint64_t timestamp_us) {
  ByteVector rgba(std::size_t{width} * height * 4);
  for (std::size_t i = 0; i < rgba.size(); ++i) rgba[i] = static_cast<std::uint8_t>(i * 7 + seed);
  StreamFrame frame;
  frame.packet_type = PacketType::VideoFrame;
  frame.flags = video_frame_flags(VideoCodec::RawRgba, true, false);
  frame.timestamp_us = timestamp_us;
  frame.payload = SharedBytes(make_raw_rgba_payload(width, height, rgba));
  return frame;
}

inline std::string failure_of(const SessionState& state) {
  const auto* failed = std::get_if<StatusFailed>(&state.status);
  return failed ? failed->message : std::string("(not failed: ") + std::string(status_name(state.status)) + ")";
}

}  // namespace quillonex::desktop::testing
