// The session's main loop: a fair wait over the Ping timer, the command
// queue and the link's incoming queue, and the batch that every incoming
// frame starts.
#include <array>
#include <tuple>

#include <asio/co_spawn.hpp>
#include <asio/post.hpp>
#include <asio/experimental/deferred.hpp>
#include <asio/experimental/parallel_group.hpp>
#include <asio/redirect_error.hpp>
#include <asio/this_coro.hpp>
#include <asio/use_awaitable.hpp>

#include "desktop/session/session_public.h"
#include "desktop/session/session_task.h"
#include "platform/log.h"

// GCC 12 takes Asio's coroutine frame allocator (aligned new with a matching
// sized delete) for a mismatched pair; the pairing is correct.
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"
#endif

namespace quillonex::desktop {
namespace {

constexpr std::chrono::seconds kPingInterval{1};
constexpr std::array<int, 3> kNoOrder = {-1, -1, -1};
// A batch is complete once the link's reader has had this many turns in a
// row without queueing anything, or once it holds this many frames.
constexpr int kQuietTurns = 3;
constexpr std::size_t kMaxBatchFrames = 64;

}  // namespace

asio::awaitable<void> SessionTask::main_loop() {
  const Clock::time_point origin = Clock::now();
  video_->start(origin);
  pending_video_.reserve(8);
  ping_timer_.emplace(co_await asio::this_coro::executor);
  next_ping_due_ = origin;  // the first tick is immediate

  while (!stopped()) {
    std::vector<LoopEvent> events = co_await next_events();
    for (LoopEvent& event : events) {
      if (stopped()) co_return;  // the item is dropped
      if (!co_await handle_event(event)) co_return;
    }
  }
}

// ---- the fair wait -------------------------------------------------------------

// Each pass polls the three sources starting at a pseudo-randomly chosen one,
// so a flood on one queue cannot starve the others; only when none is ready
// does it wait for the first to become so.
asio::awaitable<std::vector<SessionTask::LoopEvent>> SessionTask::next_events() {
  rotation_seed_ = rotation_seed_ * 1664525u + 1013904223u;
  const unsigned first = (rotation_seed_ >> 16) % 3;
  for (unsigned step = 0; step < 3; ++step) {
    if (auto event = poll_source(static_cast<Source>((first + step) % 3))) {
      std::vector<LoopEvent> events;
      events.push_back(std::move(*event));
      co_return events;
    }
  }
  co_return co_await wait_for_sources();
}

std::optional<SessionTask::LoopEvent> SessionTask::poll_source(Source source) {
  switch (source) {
    case Source::PingTimer:
      if (Clock::now() >= next_ping_due_) return LoopEvent{Source::PingTimer, {}, {}};
      return std::nullopt;
    case Source::Commands: {
      if (!commands_open_) return std::nullopt;
      std::optional<LoopEvent> event;
      commands_->try_receive([&](asio::error_code error, CameraCommand command) {
        if (!error) event = LoopEvent{Source::Commands, std::move(command), {}};
      });
      if (!event && !commands_->is_open()) commands_open_ = false;
      return event;
    }
    case Source::Incoming: {
      if (!incoming_open_) return std::nullopt;
      auto item = link_->incoming.try_receive();
      if (!item) return std::nullopt;
      return LoopEvent{Source::Incoming, {}, std::move(item)};
    }
  }
  return std::nullopt;
}

// Waits for the first source; the others are cancelled. An operation that
// completed anyway keeps its result, so no command or frame is lost.
asio::awaitable<std::vector<SessionTask::LoopEvent>> SessionTask::wait_for_sources() {
  using asio::experimental::make_parallel_group;
  using asio::experimental::wait_for_one;
  auto executor = co_await asio::this_coro::executor;
  ping_timer_->expires_at(next_ping_due_);
  auto timer_wait = ping_timer_->async_wait(asio::experimental::deferred);
  auto incoming_wait = [this]() -> asio::awaitable<std::optional<LinkItem>> {
    if (!incoming_open_) {
      // An ended source waits forever (until cancelled).
      asio::steady_timer never(co_await asio::this_coro::executor, Clock::time_point::max());
      asio::error_code ignored;
      co_await never.async_wait(asio::redirect_error(asio::use_awaitable, ignored));
      co_return std::nullopt;
    }
    auto item = co_await link_->incoming.receive();
    // Nothing comes back both when the wait was cancelled (another source
    // was first) and when the queue has ended; only the latter ends the source.
    const auto cancelled = (co_await asio::this_coro::cancellation_state).cancelled();
    if (!item && cancelled == asio::cancellation_type::none) incoming_open_ = false;
    co_return item;
  };
  std::vector<LoopEvent> events;
  std::array<std::size_t, 3> order{};
  asio::error_code timer_error;
  std::exception_ptr incoming_exception;
  std::optional<LinkItem> item;
  if (commands_open_) {
    asio::error_code command_error;
    CameraCommand command;
    std::tie(order, timer_error, command_error, command, incoming_exception, item) =
        co_await make_parallel_group(std::move(timer_wait), commands_->async_receive(asio::experimental::deferred),
                                     asio::co_spawn(executor, incoming_wait(), asio::experimental::deferred))
            .async_wait(wait_for_one(), asio::use_awaitable);
    for (std::size_t index : order) {
      if (index == 0 && !timer_error) events.push_back({Source::PingTimer, {}, {}});
      if (index == 1 && !command_error) events.push_back({Source::Commands, std::move(command), {}});
      if (index == 2 && item) events.push_back({Source::Incoming, {}, std::move(item)});
    }
    if (command_error && !commands_->is_open()) commands_open_ = false;
  } else {
    std::array<std::size_t, 2> pair_order{};
    std::tie(pair_order, timer_error, incoming_exception, item) =
        co_await make_parallel_group(std::move(timer_wait), asio::co_spawn(executor, incoming_wait(), asio::experimental::deferred))
            .async_wait(wait_for_one(), asio::use_awaitable);
    for (std::size_t index : pair_order) {
      if (index == 0 && !timer_error) events.push_back({Source::PingTimer, {}, {}});
      if (index == 1 && item) events.push_back({Source::Incoming, {}, std::move(item)});
    }
  }
  if (incoming_exception) std::rethrow_exception(incoming_exception);
  co_return events;
}

// ---- one event ------------------------------------------------------------------

asio::awaitable<bool> SessionTask::handle_event(LoopEvent& event) {
  switch (event.source) {
    case Source::PingTimer:
      co_return co_await send_ping();
    case Source::Commands:
      co_return co_await send_command(*event.command);
    case Source::Incoming:
      if (!*event.item) {
        fail_connection(event.item->error());
        co_return false;
      }
      co_return co_await handle_batch(std::move(**event.item));
  }
  co_return true;
}

asio::awaitable<bool> SessionTask::send_ping() {
  const auto now = Clock::now();
  next_ping_due_ += kPingInterval;
  if (next_ping_due_ < now) next_ping_due_ = now + kPingInterval;  // skip ticks missed while busy
  const std::uint32_t sequence = next_sequence_++;
  co_return co_await link_->outgoing.send(ping_frame(wall_clock_us(), sequence));
}

asio::awaitable<bool> SessionTask::send_command(const CameraCommand& command) {
  if (const auto* profile = std::get_if<SetStreamProfile>(&command)) {
    // Pace at the new rate at once, before the phone reacts.
    video_->set_frame_rate(profile->fps);
  }
  auto frame = command_frame(command, next_sequence_, wall_clock_us());
  if (!frame) {
    log::get("quillonex_desktop")->warn("command {} not sent: {}", command_name(command), frame.error().text());
    co_return true;
  }
  if (!co_await link_->outgoing.send(std::move(*frame))) co_return false;
  log::get("quillonex_desktop")->debug("command {} sent", command_name(command));
  ++next_sequence_;
  co_return true;
}

void SessionTask::fail_connection(const TransportError& error) {
  set_failed("Connection lost: " + error.text());
  repaint();
}

// ---- the batch -------------------------------------------------------------------

// Everything already waiting is handled together, so a backlog is consumed
// in one pass and only its newest pictures are decoded. The link's reader
// runs on this same thread: while it has just queued something it is given
// turns, so that the batch also holds what has arrived but was not read yet
// (otherwise a backlog would wait in the socket, out of the batch's sight).
asio::awaitable<bool> SessionTask::handle_batch(StreamFrame first) {
  pending_video_.clear();
  // On the relay path the relay's own PeerDisconnected or Error ends the
  // connection like a link error; the frames before it are still handled.
  std::optional<TransportError> ending = relay_ending(request_.kind, first);
  if (!ending) handle_frame(std::move(first));
  int quiet_turns = 0;
  while (!ending && quiet_turns < kQuietTurns && pending_video_.size() < kMaxBatchFrames) {
    auto item = link_->incoming.try_receive();
    if (!item) {
      co_await asio::post(co_await asio::this_coro::executor, asio::use_awaitable);
      ++quiet_turns;
      continue;
    }
    quiet_turns = 0;
    if (!*item) {
      ending = std::move(item->error());
      break;
    }
    ending = relay_ending(request_.kind, **item);
    if (!ending) handle_frame(std::move(**item));
  }
  if (stopped()) co_return false;
  if (!pending_video_.empty()) push_video_batch();
  if (ending) {
    fail_connection(*ending);
    co_return false;
  }
  co_return true;
}

void SessionTask::handle_frame(StreamFrame frame) {
  switch (frame.packet_type) {
    case PacketType::VideoFrame:
      if (request_.options.stream_video) pending_video_.push_back(std::move(frame));
      break;
    case PacketType::Capabilities:
      handle_capabilities(frame);
      break;
    case PacketType::AudioFrame:
      handle_audio(frame);
      break;
    case PacketType::Telemetry:
      handle_telemetry(frame);
      break;
    case PacketType::Pong:
      handle_pong(frame);
      break;
    default:
      break;
  }
}

}  // namespace quillonex::desktop
