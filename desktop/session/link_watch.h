// LinkWatch: whether the phone is still there. A healthy phone sends all the
// time — pictures, sound, telemetry, and a Pong for every Ping — so a link on
// which no byte at all has arrived for kSilenceLimit has lost its phone
// (walked out of range, app suspended, crashed without closing), even while
// the socket stays open and the kernel would go on retrying for many minutes.
// Silence counts from the last byte, not the last whole frame: on a lossy
// network a large picture can take seconds to come through, and after an
// outage the phone's retransmissions back off (0.2, 0.6, 1.5, 3.1 s ...), so
// the first bytes may come well after the path is back. A phone that trickles
// bytes without ever completing a frame for kFrameSilenceLimit counts as
// silent too.
//
// It also times the Pings: one per kPingInterval, one at once when nothing
// has been heard for kNudgeAfter (the path may be back, and our own bytes
// get it moving again), and whether the last one went unanswered (the round
// trip is then unknown, not its old value).
//
// Owned by the session task for the length of its main loop; used only on
// its thread. Pure bookkeeping over the time points it is given; the link's
// activity (transport/framing.h) is read, never written.
#pragma once

#include <chrono>
#include <memory>

#include "transport/framing.h"

namespace quillonex::desktop {

// The end of a session whose phone went silent, after "Connection lost: ".
inline constexpr char kPhoneSilentText[] = "the phone stopped responding (no data for 5 s)";

class LinkWatch {
 public:
  using Clock = std::chrono::steady_clock;
  // Checked on the session's ticks (every 500 ms): a silent phone is
  // reported within 6 s.
  static constexpr std::chrono::milliseconds kSilenceLimit{5500};
  static constexpr std::chrono::seconds kFrameSilenceLimit{10};
  static constexpr std::chrono::seconds kPingInterval{1};
  static constexpr std::chrono::milliseconds kNudgeAfter{500};

  // Watching starts at `start`, as if a frame had arrived then; the first
  // Ping is due at once. `activity` (may be null) tells when bytes came.
  explicit LinkWatch(Clock::time_point start, std::shared_ptr<const LinkActivity> activity = nullptr)
      : activity_(std::move(activity)), last_arrival_(start), start_(start), next_ping_due_(start) {}

  void frame_arrived(Clock::time_point now) { last_arrival_ = now; }
  void pong_arrived() { ping_unanswered_ = false; }

  // No byte for kSilenceLimit, or no whole frame for kFrameSilenceLimit.
  bool silent(Clock::time_point now) const;

  bool ping_due(Clock::time_point now) const;
  // A Ping goes out now; true when the one before it never got its Pong.
  bool ping_sent(Clock::time_point now);

 private:
  // Ticks come at their due times; a Ping falls due this much before a whole
  // interval has passed, so that a tick a little early does not skip one.
  static constexpr std::chrono::milliseconds kEarlyTickAllowance{100};

  Clock::time_point last_heard() const;

  std::shared_ptr<const LinkActivity> activity_;
  Clock::time_point last_arrival_;
  Clock::time_point start_;
  Clock::time_point next_ping_due_;
  Clock::time_point last_ping_{};
  bool ping_unanswered_ = false;  // a Ping is out and its Pong has not come
};

}  // namespace quillonex::desktop
