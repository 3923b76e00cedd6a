// StopSignal: asks every task of the simulator to finish, so the process
// ends with its links closed in order (queues drained, sockets half-closed)
// rather than abandoned. Single-threaded: used on the io_context's thread.
#pragma once

#include <asio/awaitable.hpp>
#include <asio/redirect_error.hpp>
#include <asio/steady_timer.hpp>
#include <asio/use_awaitable.hpp>

namespace quillonex::phone_sim {

class StopSignal {
 public:
  explicit StopSignal(const asio::any_io_executor& executor)
      : timer_(executor, asio::steady_timer::time_point::max()) {}

  void request() {
    requested_ = true;
    timer_.cancel();
  }
  bool requested() const { return requested_; }

  // Completes once stop is requested.
  asio::awaitable<void> wait() {
    while (!requested_) {
      asio::error_code ignored;
      co_await timer_.async_wait(asio::redirect_error(asio::use_awaitable, ignored));
    }
  }

 private:
  asio::steady_timer timer_;
  bool requested_ = false;
};

}  // namespace quillonex::phone_sim
