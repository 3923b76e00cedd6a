// LoopSources: the three sources the session's main loop takes its events
// from — the tick timer, the command queue and the link's incoming queue —
// polled in a rotating order that starts at a pseudo-randomly chosen one on
// every pass, so a flood on one cannot starve the others.
//
// Waiting never cancels a receive. When no source is ready, each open queue
// gets one receive of the loop's own that stays pending until an item comes;
// the item lands in that queue's slot and wakes the loop's wait on the tick
// timer. (Cancelling a waiting receive, as a wait for the first of several
// operations does, leaves Asio 1.22's buffered channels refusing to buffer:
// the link's reader could then read only one frame ahead.) So the incoming
// queue keeps buffering its kIncomingQueueSize frames while the session is
// busy with a batch.
//
// Owned by the session task for the length of its main loop; used only on
// the run time's thread. The pending receive on the incoming queue holds only
// the shared slot, so it may complete after the loop has ended (when the
// link's receiving end is dropped); the command queue's receive belongs to
// the task's CommandInbox, which outlives every loop.
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>

#include <asio/any_io_executor.hpp>
#include <asio/awaitable.hpp>
#include <asio/steady_timer.hpp>

#include "desktop/session/command_inbox.h"
#include "protocol/camera_command.h"
#include "transport/framing.h"

namespace quillonex::desktop {

class LoopSources {
 public:
  using Clock = std::chrono::steady_clock;
  // The session's own clock: on every tick it looks at the link's health and
  // the statistics, and sends a Ping every other tick.
  static constexpr std::chrono::milliseconds kTickInterval{500};

  // Playout: the wake-up time set with wake_at has come (it shares the tick
  // timer's turn in the rotation).
  enum class Source { Tick, Commands, Incoming, Playout };
  struct Event {
    Source source = Source::Tick;
    std::optional<CameraCommand> command;  // Commands
    std::optional<LinkItem> item;          // Incoming
  };

  // Sources over `incoming` and `commands`, which must outlive this object;
  // the first tick is due at `first_tick`.
  LoopSources(asio::any_io_executor executor, FrameReceiver& incoming, CommandInbox& commands,
              Clock::time_point first_tick);
  ~LoopSources();
  LoopSources(const LoopSources&) = delete;
  LoopSources& operator=(const LoopSources&) = delete;

  // The next event, waiting until a source is ready. A queue that has ended
  // is skipped from then on (with both ended only the tick timer remains).
  asio::awaitable<Event> next_event();
  // The next incoming item if one is ready now (a batch takes what is
  // waiting); never waits.
  std::optional<LinkItem> try_incoming();
  // A tick was handled: the next is due one interval after the last due
  // time, or one interval from now when ticks were missed while the loop was busy.
  void tick_handled(Clock::time_point now);
  // An extra wake-up at `when` (none: no extra wake-up), delivered once as a
  // Playout event.
  void wake_at(std::optional<Clock::time_point> when) { wake_at_ = when; }

  bool commands_open() const;

 private:
  struct Slots;
  std::optional<Event> poll(Source source);
  void arm_receives();

  FrameReceiver& incoming_;
  CommandInbox& commands_;
  std::shared_ptr<asio::steady_timer> alarm_;  // the tick timer; a filled slot cancels its wait
  std::shared_ptr<Slots> slots_;
  Clock::time_point next_tick_due_;
  std::optional<Clock::time_point> wake_at_;
  std::uint32_t rotation_seed_ = 0x9E3779B9u;
};

}  // namespace quillonex::desktop
