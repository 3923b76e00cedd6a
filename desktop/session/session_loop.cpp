// The session's main loop: the events of the tick timer, the command queue
// and the link's incoming queue (loop_sources.h), and the batch that every
// incoming frame starts.
#include <utility>

#include <asio/post.hpp>
#include <asio/this_coro.hpp>
#include <asio/use_awaitable.hpp>

#include "desktop/session/session_public.h"
#include "desktop/session/session_task.h"
#include "platform/log.h"

namespace quillonex::desktop {
namespace {

// A batch is complete once the link's reader has had this many turns in a
// row without queueing anything, or once it holds this many frames.
constexpr int kQuietTurns = 3;
constexpr std::size_t kMaxBatchFrames = 64;

}  // namespace

asio::awaitable<void> SessionTask::main_loop() {
  const Clock::time_point origin = Clock::now();
  video_->start(origin);
  video_->set_bitrate_ceiling(bitrate_ceiling_, origin);
  pending_video_.reserve(8);
  // The first tick, with the first Ping, is due at once.
  watch_.emplace(origin, link_->activity);
  sources_.emplace(co_await asio::this_coro::executor, link_->incoming, inbox_, origin);

  while (!stopped()) {
    LoopSources::Event event = co_await sources_->next_event();
    if (stopped()) co_return;  // the item is dropped
    if (!co_await handle_event(event)) {
      // A send the link refused: its writer ended with the socket. Said
      // nowhere else, so a session that reconnects takes it for a lost link.
      if (request_.reconnect && !lost_connection_ && !failed_) {
        lose_connection("Connection lost: " + TransportError::connection_closed().text(), true);
      }
      co_return;
    }
  }
}

// ---- one event ------------------------------------------------------------------

asio::awaitable<bool> SessionTask::handle_event(LoopSources::Event& event) {
  switch (event.source) {
    case LoopSources::Source::Tick:
      co_return handle_tick();
    case LoopSources::Source::Playout:
      release_video();
      co_return true;
    case LoopSources::Source::Commands:
      follow_chosen_bitrate(*event.command);
      co_return co_await send_command(*event.command);
    case LoopSources::Source::Incoming:
      if (!*event.item) {
        fail_connection(event.item->error());
        co_return false;
      }
      co_return co_await handle_batch(std::move(**event.item));
  }
  co_return true;
}

bool SessionTask::handle_tick() {
  const Clock::time_point now = Clock::now();
  sources_->tick_handled(now);
  if (watch_->silent(now)) {
    lose_connection(std::string("Connection lost: ") + kPhoneSilentText, true);
    return false;
  }
  refresh_statistics(now);
  return !watch_->ping_due(now) || send_ping(now);
}

// A Ping never waits: a full outgoing queue means the writer is stuck behind
// a link that takes nothing, and the silence check decides about that link.
bool SessionTask::send_ping(Clock::time_point now) {
  if (watch_->ping_sent(now)) {
    write_state([](SessionState& state) { state.round_trip_ms.reset(); });
    repaint();
  }
  const std::uint32_t sequence = next_sequence_++;
  return link_->outgoing.try_send(ping_frame(wall_clock_us(), sequence)) || link_->outgoing.is_open();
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

// A bitrate the window asks for is the user's choice: a slow network may
// lower it, never raise it.
void SessionTask::follow_chosen_bitrate(const CameraCommand& command) {
  if (const auto* bitrate = std::get_if<SetBitrate>(&command)) {
    video_->set_bitrate_ceiling(bitrate->bitrate_kbps, Clock::now());
  } else if (const auto* profile = std::get_if<SetStreamProfile>(&command)) {
    video_->set_bitrate_ceiling(profile->bitrate_kbps, Clock::now());
  }
}

void SessionTask::fail_connection(const TransportError& error) {
  lose_connection("Connection lost: " + error.text(), may_come_back(error));
}

// ---- the batch -------------------------------------------------------------------

// Everything already waiting is handled together, so a backlog is consumed
// in one pass and only its newest pictures are decoded. The link's reader
// runs on this same thread: while it has just queued something it is given
// turns, so that the batch also holds what has arrived but was not read yet
// (otherwise a backlog would wait in the socket, out of the batch's sight).
asio::awaitable<bool> SessionTask::handle_batch(StreamFrame first) {
  pending_video_.clear();
  // Once per batch, not per frame: the batch's frames have all arrived by now.
  watch_->frame_arrived(Clock::now());
  // On the relay path the relay's own PeerDisconnected or Error ends the
  // connection like a link error; the frames before it are still handled.
  std::optional<TransportError> ending = relay_ending(request_.kind, first);
  if (!ending) handle_frame(std::move(first));
  int quiet_turns = 0;
  while (!ending && quiet_turns < kQuietTurns && pending_video_.size() < kMaxBatchFrames) {
    auto item = sources_->try_incoming();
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
  if (governed_bitrate_) {
    // Sent here, not through the command queue, where it would count as the user's choice.
    const CameraCommand command = SetBitrate{*std::exchange(governed_bitrate_, std::nullopt)};
    if (!co_await send_command(command)) co_return false;
  }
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
