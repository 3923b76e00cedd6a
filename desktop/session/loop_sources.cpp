#include "desktop/session/loop_sources.h"

#include <algorithm>
#include <utility>

#include <asio/redirect_error.hpp>
#include <asio/use_awaitable.hpp>

namespace quillonex::desktop {

// What the pending receives deliver. Shared with their handlers, which may
// run after the loop has ended.
struct LoopSources::Slots {
  std::weak_ptr<asio::steady_timer> alarm;
  std::optional<LinkItem> incoming;
  bool incoming_pending = false;
  bool incoming_ended = false;

  void wake() {
    if (auto timer = alarm.lock()) timer->cancel();
  }
};

LoopSources::LoopSources(asio::any_io_executor executor, FrameReceiver& incoming, CommandInbox& commands,
                         Clock::time_point first_tick)
    : incoming_(incoming),
      commands_(commands),
      alarm_(std::make_shared<asio::steady_timer>(std::move(executor))),
      slots_(std::make_shared<Slots>()),
      next_tick_due_(first_tick) {
  slots_->alarm = alarm_;
}

LoopSources::~LoopSources() { alarm_->cancel(); }

bool LoopSources::commands_open() const { return !commands_.ended(); }

asio::awaitable<LoopSources::Event> LoopSources::next_event() {
  for (;;) {
    rotation_seed_ = rotation_seed_ * 1664525u + 1013904223u;
    const unsigned first = (rotation_seed_ >> 16) % 3;
    for (unsigned step = 0; step < 3; ++step) {
      if (auto event = poll(static_cast<Source>((first + step) % 3))) co_return std::move(*event);
    }
    // Nothing ready: a receive on each open queue, then the tick timer, whose
    // wait a delivered item cancels.
    arm_receives();
    // A command queued from another thread just now may have been taken at once.
    if (slots_->incoming || commands_.holds_command()) continue;
    alarm_->expires_at(wake_at_ ? std::min(next_tick_due_, *wake_at_) : next_tick_due_);
    asio::error_code woken;
    co_await alarm_->async_wait(asio::redirect_error(asio::use_awaitable, woken));
  }
}

std::optional<LoopSources::Event> LoopSources::poll(Source source) {
  switch (source) {
    case Source::Tick:
      if (Clock::now() >= next_tick_due_) return Event{Source::Tick, {}, {}};
      if (wake_at_ && Clock::now() >= *wake_at_) {
        wake_at_.reset();
        return Event{Source::Playout, {}, {}};
      }
      return std::nullopt;
    case Source::Playout:
      return std::nullopt;
    case Source::Commands:
      if (auto command = commands_.take()) return Event{Source::Commands, std::move(command), {}};
      return std::nullopt;
    case Source::Incoming:
      if (auto item = try_incoming()) return Event{Source::Incoming, {}, std::move(item)};
      return std::nullopt;
  }
  return std::nullopt;
}

std::optional<LinkItem> LoopSources::try_incoming() {
  Slots& slots = *slots_;
  if (slots.incoming) return std::exchange(slots.incoming, std::nullopt);
  // While the loop's own receive waits the queue is empty; it fills the slot.
  if (slots.incoming_pending || slots.incoming_ended) return std::nullopt;
  return incoming_.try_receive();
}

void LoopSources::arm_receives() {
  Slots& slots = *slots_;
  if (!slots.incoming && !slots.incoming_pending && !slots.incoming_ended) {
    slots.incoming_pending = true;
    incoming_.receive_then([slots = slots_](std::optional<LinkItem> item) {
      slots->incoming_pending = false;
      // Nothing comes back only once the queue has ended or its end was dropped.
      if (item) {
        slots->incoming = std::move(item);
      } else {
        slots->incoming_ended = true;
      }
      slots->wake();
    });
  }
  commands_.arm([slots = slots_] { slots->wake(); });
}

void LoopSources::tick_handled(Clock::time_point now) {
  next_tick_due_ += kTickInterval;
  if (next_tick_due_ < now) next_tick_due_ = now + kTickInterval;  // skip ticks missed while busy
}

}  // namespace quillonex::desktop
