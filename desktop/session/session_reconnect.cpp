// A session that lost its phone and tries again ("Reconnect automatically"):
// the same path on the reconnect schedule, with the camera outputs kept
// running, until the phone answers, an attempt is refused or Stop comes.
#include <algorithm>

#include <asio/redirect_error.hpp>
#include <asio/steady_timer.hpp>
#include <asio/this_coro.hpp>
#include <asio/use_awaitable.hpp>

#include "desktop/session/phone_return_watch.h"
#include "desktop/session/session_task.h"
#include "platform/log.h"

namespace quillonex::desktop {
namespace {

// How often a wait looks at the stop flag and the phones heard.
constexpr std::chrono::milliseconds kWaitStep{100};

// The modes in which the phone connects to the receiver: waiting for it is
// the attempt itself, so the first one begins at once.
bool phone_comes_to_us(const ConnectKind& kind) { return std::holds_alternative<WifiServerConnect>(kind); }

}  // namespace

void SessionTask::show_waiting(const std::string& message, std::uint32_t reconnect_attempt) {
  write_state([&](SessionState& state) {
    state.status = StatusConnecting{message, reconnect_attempt};
    state.status_detail = message;
    state.virtual_camera_active = false;
    state.statistics = {};  // no stream while waiting, and no phone to report on
    state.round_trip_ms.reset();
    state.telemetry = default_telemetry();
  });
  repaint();
}

asio::awaitable<void> SessionTask::wait_before_attempt(std::chrono::seconds delay, Clock::time_point since) {
  const Clock::time_point until = Clock::now() + delay;
  PhoneReturnWatch watch(request_.kind, environment_, since, usb_phone_missing_);
  asio::steady_timer timer(co_await asio::this_coro::executor);
  for (Clock::time_point now = Clock::now(); now < until && !stopped(); now = Clock::now()) {
    if (watch.back(now)) {
      log::get("quillonex_desktop")->info("session: the phone is there again; trying now");
      co_return;
    }
    timer.expires_after(std::min<Clock::duration>(kWaitStep, until - now));
    asio::error_code ignored;
    co_await timer.async_wait(asio::redirect_error(asio::use_awaitable, ignored));
  }
}

asio::awaitable<std::optional<EstablishedLink>> SessionTask::reconnect() {
  const auto logger = log::get("quillonex_desktop");
  const Clock::time_point lost_at = Clock::now();
  Clock::time_point last_try = lost_at;
  for (std::uint32_t attempt = 1;; ++attempt) {
    const std::string message = reconnecting_message(request_.kind, pc_address_, attempt);
    logger->info("session: {}", message);
    show_waiting(message, attempt);
    if (attempt > 1 || !phone_comes_to_us(request_.kind)) {
      co_await wait_before_attempt(reconnect_delay(attempt), last_try);
      if (stopped()) co_return std::nullopt;
    }
    AttemptResult link = co_await attempt_link();
    last_try = Clock::now();
    if (stopped()) co_return std::nullopt;
    if (link) {
      logger->info("session: the phone is back after {} without it ({} attempt{})", outage_text(Clock::now() - lost_at),
                   attempt, attempt == 1 ? "" : "s");
      lost_connection_.reset();
      co_return std::move(*link);
    }
    if (!link.error()) co_return std::nullopt;  // ended by Stop
    if (!link.error()->may_come_back) {
      set_failed(std::move(link.error()->message));
      repaint();
      co_return std::nullopt;
    }
    logger->info("session: reconnect attempt {} failed: {}", attempt, link.error()->message);
  }
}

}  // namespace quillonex::desktop
