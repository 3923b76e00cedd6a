// Wi-Fi server mode (declared in transport/direct.h): the desktop listens and
// the phone connects. Anyone on the LAN can reach the port, so every peer
// that connects gets a handshake of its own, side by side with the others:
//
//   accept_peers ──socket──> handshake_with_peer (one per peer, each with its
//        │                   own deadline) ──the first link──> ServerWait::phone
//        └── pending until the listener closes
//   accept_phone: waits for a phone, an accept error or the stop flag; then
//                 closes the listener, ends every other handshake and waits
//                 until each task has ended before it returns.
#include "transport/direct.h"

#include <exception>
#include <memory>

#include <asio/co_spawn.hpp>
#include <asio/experimental/awaitable_operators.hpp>
#include <asio/redirect_error.hpp>
#include <asio/this_coro.hpp>
#include <asio/use_awaitable.hpp>

#include "platform/log.h"
#include "transport/awaiting.h"
#include "transport/listener.h"

namespace quillonex {
namespace {

using asio::ip::tcp;
using namespace asio::experimental::awaitable_operators;

constexpr std::string_view kLogTarget = "quillonex_transport";

WifiServerFailure server_failure(WifiServerFailure::Stage stage, std::uint16_t port, TransportError error) {
  return WifiServerFailure{.stage = stage, .port = port, .error = std::move(error)};
}

std::string peer_text(const tcp::socket& socket) {
  asio::error_code error;
  const auto peer = socket.remote_endpoint(error);
  return error ? std::string("an unknown address") : endpoint_text(peer);
}

// What one server-mode wait shares: the listener, the phone once found, and
// the count of tasks still running. Owned jointly by accept_phone and each
// task it starts (the last owner frees it); used on the one thread of the
// caller's executor only, so no lock is needed.
struct ServerWait {
  ServerWait(tcp::acceptor listener_, LinkOptions options_, StopFlag stop_, std::chrono::milliseconds timeout)
      : listener(std::move(listener_)), options(std::move(options_)), stop(std::move(stop_)),
        handshake_timeout(timeout), changed(listener.get_executor()), over(listener.get_executor()) {}

  tcp::acceptor listener;
  const LinkOptions options;
  const StopFlag stop;
  const std::chrono::milliseconds handshake_timeout;

  std::optional<EstablishedLink> phone;  // the first peer to complete the handshake
  asio::error_code accept_error;         // set when accepting failed
  int tasks_running = 0;                 // the accept loop and every handshake
  bool ending = false;
  Wakeup changed;  // for accept_phone: a phone, an accept error, or a task ended
  Wakeup over;     // for every handshake: give up, the wait is over

  bool decided() const { return phone.has_value() || accept_error; }

  // Closes the listener (its pending accept ends) and tells every handshake
  // to give up. Idempotent.
  void end() {
    if (ending) return;
    ending = true;
    asio::error_code ignored;
    listener.close(ignored);
    over.notify();
  }
};

// Ends the wait when accept_phone's frame goes, however it goes (returning
// or abandoned by its caller), so no task of it keeps waiting.
struct EndWhenLeft {
  std::shared_ptr<ServerWait> wait;
  ~EndWhenLeft() { wait->end(); }
};

// Starts `task` on the wait's executor, counted in tasks_running until it
// has ended, whichever way it ends.
void start_task(const std::shared_ptr<ServerWait>& wait, asio::awaitable<void> task) {
  ++wait->tasks_running;
  asio::co_spawn(wait->listener.get_executor(), std::move(task), [wait](const std::exception_ptr&) {
    // A task's failure is already in the log; only its end matters here.
    --wait->tasks_running;
    wait->changed.notify();
  });
}

// One peer's handshake, given up as soon as the wait is over. A peer that
// fails or stays silent is dropped at its own deadline.
asio::awaitable<void> handshake_with_peer(tcp::socket socket, std::shared_ptr<ServerWait> wait) {
  const auto logger = log::get(kLogTarget);
  const std::string peer = peer_text(socket);
  set_no_delay(socket);
  LinkOptions options = wait->options;
  std::string label(kPathWifiServer);
  AttemptLimits limits{.handshake_timeout = wait->handshake_timeout, .stop = wait->stop};
  auto outcome = co_await (as_optional(desktop_handshake(std::move(socket), std::move(options), std::move(label),
                                                         std::move(limits))) ||
                           wait->over.wait());
  if (outcome.index() == 1 || wait->ending || wait->stop->load()) {
    // Whatever the handshake got, the wait is over: its socket or link closes here.
    logger->info("server mode: closed {} (the wait is over)", peer);
    co_return;
  }
  LinkResult link = std::move(*std::get<0>(outcome));
  if (!link) {
    logger->warn("server mode: dropped {} (no valid handshake: {}); still waiting for the phone", peer,
                 link.error().text());
    co_return;
  }
  if (wait->phone) {
    // Two handshakes completed before accept_phone woke: one phone only.
    logger->warn("server mode: dropped {} (another peer was served first)", peer);
    co_return;
  }
  wait->phone = std::move(*link);
  wait->changed.notify();
}

// Accepts until the listener closes; each peer gets its own handshake. An
// accept stays pending the whole time, so no arriving phone is lost to a
// cancelled accept.
asio::awaitable<void> accept_peers(std::shared_ptr<ServerWait> wait) {
  for (;;) {
    asio::error_code error;
    tcp::socket socket = co_await wait->listener.async_accept(asio::redirect_error(asio::use_awaitable, error));
    if (wait->ending) co_return;
    if (error) {
      wait->accept_error = error;
      wait->changed.notify();
      co_return;
    }
    start_task(wait, handshake_with_peer(std::move(socket), wait));
  }
}

// Ends the wait and waits until every task of it has ended.
asio::awaitable<void> finish(ServerWait& wait) {
  wait.end();
  for (;;) {
    wait.changed.reset();
    if (wait.tasks_running == 0) co_return;
    co_await wait.changed.wait();
  }
}

}  // namespace

std::optional<std::string> WifiServerFailure::status_line() const {
  switch (stage) {
    case Stage::Bind: return "Failed to open server on port " + std::to_string(port) + ": " + error.detail;
    case Stage::Stopped: return std::nullopt;
    case Stage::Serve: return "WiFi Server failed: " + error.text();
  }
  return std::nullopt;
}

Result<tcp::acceptor, WifiServerFailure> open_wifi_server(const asio::any_io_executor& executor, std::uint16_t port) {
  auto listener = open_listener(executor, port);
  if (!listener) {
    return unexpected(server_failure(WifiServerFailure::Stage::Bind, port, TransportError::io(listener.error())));
  }
  return std::move(*listener);
}

asio::awaitable<WifiServerResult> accept_phone(tcp::acceptor listener, LinkOptions options, StopFlag stop,
                                               std::chrono::milliseconds handshake_timeout) {
  asio::error_code local_error;
  const std::uint16_t port = listener.local_endpoint(local_error).port();
  auto wait = std::make_shared<ServerWait>(std::move(listener), std::move(options), stop, handshake_timeout);
  const EndWhenLeft end_when_left{wait};
  start_task(wait, accept_peers(wait));
  // Only the stop watch wakes every 250 ms; everything else calls.
  for (;;) {
    wait->changed.reset();
    if (wait->decided() || stop->load()) break;
    co_await (wait->changed.wait() || wait_for_stop(stop));
  }
  co_await finish(*wait);
  if (wait->phone) co_return std::move(*wait->phone);
  if (wait->accept_error) {
    co_return unexpected(
        server_failure(WifiServerFailure::Stage::Serve, port, TransportError::io(wait->accept_error)));
  }
  co_return unexpected(server_failure(WifiServerFailure::Stage::Stopped, port, TransportError::connection_closed()));
}

asio::awaitable<WifiServerResult> serve_wifi(std::uint16_t port, LinkOptions options, StopFlag stop) {
  auto listener = open_wifi_server(co_await asio::this_coro::executor, port);
  if (!listener) co_return unexpected(std::move(listener).error());
  co_return co_await accept_phone(std::move(*listener), std::move(options), std::move(stop));
}

}  // namespace quillonex
