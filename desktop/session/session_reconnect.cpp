// A session that lost its phone and tries again ("Reconnect automatically"):
// the same path on the reconnect schedule, with the camera outputs kept
// running, until the phone answers, an attempt is refused or Stop comes.
#include <asio/experimental/awaitable_operators.hpp>

#include "desktop/session/session_task.h"
#include "platform/log.h"
#include "transport/awaiting.h"

namespace quillonex::desktop {
namespace {

using namespace asio::experimental::awaitable_operators;

// The modes in which the phone connects to the receiver: waiting for it is
// the attempt itself, so the first one begins at once.
bool phone_comes_to_us(const ConnectKind& kind) { return std::holds_alternative<WifiServerConnect>(kind); }

}  // namespace

void SessionTask::show_waiting(const std::string& message, std::uint32_t reconnect_attempt) {
  write_state([&](SessionState& state) {
    state.status = StatusConnecting{message, reconnect_attempt};
    state.status_detail = message;
    state.virtual_camera_active = false;
    state.statistics = {};  // no stream while waiting
    state.round_trip_ms.reset();
  });
  repaint();
}

asio::awaitable<std::optional<EstablishedLink>> SessionTask::reconnect() {
  const auto logger = log::get("quillonex_desktop");
  const Clock::time_point lost_at = Clock::now();
  for (std::uint32_t attempt = 1;; ++attempt) {
    const std::string message = reconnecting_message(request_.kind, pc_address_, attempt);
    logger->info("session: {}", message);
    show_waiting(message, attempt);
    if (attempt > 1 || !phone_comes_to_us(request_.kind)) {
      const auto delay = ReconnectSchedule::delay_before(attempt);
      co_await (sleep_for(std::chrono::duration_cast<std::chrono::milliseconds>(delay)) || wait_for_stop(stop_));
      if (stopped()) co_return std::nullopt;
    }
    AttemptResult link = co_await attempt_link();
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
