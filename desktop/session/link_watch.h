// LinkWatch: whether the phone is still there. A healthy phone sends all the
// time — pictures, sound, telemetry, and a Pong for every Ping — so a link on
// which nothing at all has arrived for kSilenceLimit has lost its phone
// (walked out of range, app suspended, crashed without closing), even while
// the socket stays open and the kernel would go on retrying for many minutes.
// A phone that trickles bytes without ever completing a frame counts as
// silent too: only whole frames count as arrivals.
//
// It also times the Pings: one per kPingInterval, and whether the last one
// went unanswered (the round-trip time is then unknown, not its old value).
//
// Owned by the session task for the length of its main loop; used only on
// its thread. Pure bookkeeping over the time points it is given.
#pragma once

#include <chrono>

namespace quillonex::desktop {

// The end of a session whose phone went silent, after "Connection lost: ".
inline constexpr char kPhoneSilentText[] = "the phone stopped responding (no data for 5 s)";

class LinkWatch {
 public:
  using Clock = std::chrono::steady_clock;
  static constexpr std::chrono::seconds kSilenceLimit{5};
  static constexpr std::chrono::seconds kPingInterval{1};

  // Watching starts at `start`, as if a frame had arrived then; the first
  // Ping is due at once.
  explicit LinkWatch(Clock::time_point start) : last_arrival_(start), next_ping_due_(start) {}

  void frame_arrived(Clock::time_point now) { last_arrival_ = now; }
  void pong_arrived() { ping_unanswered_ = false; }

  // Nothing has arrived for kSilenceLimit.
  bool silent(Clock::time_point now) const { return now - last_arrival_ >= kSilenceLimit; }

  bool ping_due(Clock::time_point now) const { return now >= next_ping_due_; }
  // A Ping goes out now; true when the one before it never got its Pong.
  bool ping_sent(Clock::time_point now);

 private:
  // Ticks come at their due times; a Ping falls due this much before a whole
  // interval has passed, so that a tick a little early does not skip one.
  static constexpr std::chrono::milliseconds kEarlyTickAllowance{100};

  Clock::time_point last_arrival_;
  Clock::time_point next_ping_due_;
  bool ping_unanswered_ = false;  // a Ping is out and its Pong has not come
};

}  // namespace quillonex::desktop
