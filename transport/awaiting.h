// Small waiting helpers shared by the transport's coroutines: a sleep that
// ends quietly when it loses a race, a wrapper that lets a Result take part
// in a race, and Wakeup, a call that is never lost.
//
// Everything here runs on the caller's executor; none of it blocks.
#pragma once

#include <chrono>
#include <optional>

#include <asio/awaitable.hpp>
#include <asio/redirect_error.hpp>
#include <asio/steady_timer.hpp>
#include <asio/this_coro.hpp>
#include <asio/use_awaitable.hpp>

namespace quillonex {

// Waits `duration`; being cancelled (the losing side of a race) ends it early.
inline asio::awaitable<void> sleep_for(std::chrono::milliseconds duration) {
  asio::steady_timer timer(co_await asio::this_coro::executor, duration);
  asio::error_code ignored;
  co_await timer.async_wait(asio::redirect_error(asio::use_awaitable, ignored));
}

// Racing needs default-constructible results; Result<T, E> is not one.
template <class T>
asio::awaitable<std::optional<T>> as_optional(asio::awaitable<T> task) {
  co_return co_await std::move(task);
}

// A wake-up call between coroutines on one thread. notify() ends every wait
// in progress and every wait begun later, until reset(): a call made before
// the waiter got round to waiting is not lost. A waiter resets first, then
// looks at the state it waits for, then waits.
//
// Owned by whoever shares the state the call is about; used on its
// executor's thread only; waits must end before it is destroyed.
class Wakeup {
 public:
  explicit Wakeup(const asio::any_io_executor& executor) : timer_(executor, kNever) {}

  void notify() { timer_.expires_at(kLongAgo); }  // also ends the waits in progress
  void reset() { timer_.expires_at(kNever); }
  // Completes once notified; being cancelled ends it early as well.
  asio::awaitable<void> wait() {
    asio::error_code ignored;
    co_await timer_.async_wait(asio::redirect_error(asio::use_awaitable, ignored));
  }

 private:
  static constexpr asio::steady_timer::time_point kNever = asio::steady_timer::time_point::max();
  static constexpr asio::steady_timer::time_point kLongAgo{};  // the clock's epoch: always past
  asio::steady_timer timer_;
};

}  // namespace quillonex
