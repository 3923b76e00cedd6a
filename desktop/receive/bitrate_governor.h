// BitrateGovernor: keeps the stream within what the network carries. When
// the phone sends more than the link takes, pictures queue up in the network
// and in the phone, each arriving later than the one before; on a lossy link
// every loss stalls the stream for a retransmission, and the more a picture
// weighs the more of them it meets. Nothing the receiver drops helps either
// way; a lower bitrate does.
//
// It watches how late pictures arrive — their age from the latency guard:
// arrival minus capture, less the smallest such delay of the last seconds —
// and counts the link congested when at least kCongestedShare of the
// pictures of the last kCongestionWindow arrived more than kCongestedLateness
// late, some of them in its last third (a queue, or the stalls of a lossy
// link, going on; not a lone jitter spike, nor one that has passed).
// Then it asks for kStepDownPercent of the bitrate in force or of what
// arrived in the last statistics window, whichever is lower (so never more
// than the phone sends), at most once per kStepDownInterval, never below
// kFloorKbps. Once fewer than kCalmShare of the pictures of kCalmPeriod came
// late it probes back up by kStepUpPercent, one step per kCalmPeriod, never
// above the top: the bitrate the user chose (or the session's default), or
// less when the phone sent less than that before it was asked to lower it.
// While the receiver itself is busy (decoding takes most of its time)
// lateness is not the network's doing, and nothing is noted.
//
// Owned by the video path; used on the session task's thread only.
#pragma once

#include <chrono>
#include <cstdint>
#include <deque>
#include <optional>

namespace quillonex::desktop {

class BitrateGovernor {
 public:
  using Clock = std::chrono::steady_clock;
  static constexpr std::chrono::milliseconds kCongestionWindow{1500};
  static constexpr std::chrono::milliseconds kCongestedLateness{150};
  static constexpr std::uint32_t kCongestedShare = 25;  // percent of the window's pictures
  static constexpr std::chrono::seconds kStepDownInterval{2};
  static constexpr std::chrono::seconds kCalmPeriod{10};
  static constexpr std::uint32_t kCalmShare = 3;  // percent
  static constexpr std::uint32_t kFloorKbps = 500;
  static constexpr std::uint32_t kStepDownPercent = 70;
  static constexpr std::uint32_t kStepUpPercent = 115;

  // `ceiling_kbps` is in force from `now` (the session's first profile, or a
  // bitrate the user chose); what was observed before is forgotten.
  void reset(std::uint32_t ceiling_kbps, Clock::time_point now);
  // A picture that arrived `lateness` late at `now`; `receiver_busy` when
  // the receiver had no time to spare, which makes lateness its own doing.
  void note(std::chrono::microseconds lateness, bool receiver_busy, Clock::time_point now);
  // What arrived over the last statistics window, and what the phone sent in
  // that time (kbit/s; 0: unknown).
  void note_rates(std::uint32_t received_kbps, std::uint32_t sent_kbps);
  // The bitrate to ask the phone for now, when it is to change.
  std::optional<std::uint32_t> decide(Clock::time_point now);

  std::uint32_t current_kbps() const { return current_; }
  std::uint32_t ceiling_kbps() const { return ceiling_; }
  // The most it asks for: the ceiling, or what the phone sent before any step when less.
  std::uint32_t top_kbps() const;
  bool lowered() const { return current_ < top_kbps(); }

 private:
  struct Sample {
    Clock::time_point at;
    bool late;
  };
  // The share (percent) of late pictures since `since`; none when the
  // pictures do not cover `cover` of that time.
  std::optional<std::uint32_t> late_share(Clock::time_point now, Clock::duration since, Clock::duration cover) const;

  std::uint32_t ceiling_ = 0;  // 0: not started, nothing is decided
  std::uint32_t current_ = 0;
  std::uint32_t received_kbps_ = 0;
  std::uint32_t phone_kbps_ = 0;  // the most the phone sent in a window before the first step (0: unknown)
  bool stepped_ = false;
  Clock::time_point last_change_{};
  std::deque<Sample> samples_;  // the last kCalmPeriod, oldest first
};

}  // namespace quillonex::desktop
