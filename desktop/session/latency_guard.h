// LatencyGuard: keeps the delay between capture and display bounded when the
// receiver falls behind the phone (a slow or busy PC, a 4K stream on one
// core). Without it a backlog of pictures builds up in the link and every
// later picture is shown that much later, for the rest of the session.
//
// A picture's age is how much later than the most punctual recent picture it
// arrived relative to its capture time stamp: (arrival - capture) minus the
// smallest such difference seen over the last few seconds, so the phone's
// and the PC's clocks need not agree. When pictures wait here (a batch holds
// more than one) and the oldest is older than kBound, everything up to the
// next key frame that is young enough or the newest picture received is
// dropped (not decoded), and the phone is asked for a key frame, at most
// once per kRequestInterval while waiting for one. Pictures that arrive late
// one at a time were delayed before they reached the receiver; they are shown. Pictures
// without a time stamp (0) have no age and are never dropped; a time stamp
// going backwards (the phone's clock set back) starts the delays afresh.
//
// Owned by the video path; used on the session task's thread only.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>

#include "protocol/frame.h"

namespace quillonex::desktop {

class LatencyGuard {
 public:
  using Clock = std::chrono::steady_clock;
  static constexpr std::chrono::milliseconds kBound{250};
  static constexpr std::chrono::seconds kRequestInterval{1};
  // The smallest delay is remembered over two windows of this length, so the
  // reference follows slow drift between the two clocks. Under overload the
  // requested key frames arrive on time at least every kRequestInterval and
  // keep the reference where it belongs.
  static constexpr std::chrono::seconds kBaselineWindow{3};

  struct Decision {
    std::size_t start = 0;          // where decoding of the batch starts now
    std::uint32_t dropped = 0;      // pictures (not configuration frames) skipped for age
    bool request_keyframe = false;  // ask the phone for a key frame now
  };

  // Reviews `frames` (a batch, oldest first, all arrived by `now`) whose
  // decoding would start at `start`; the decision's start is at or after it.
  Decision review(std::span<const StreamFrame> frames, std::size_t start, Clock::time_point now);

  bool awaiting_keyframe() const { return awaiting_keyframe_; }

 private:
  void note_delays(std::span<const StreamFrame> frames, std::int64_t now_us);
  std::optional<std::int64_t> age_us(const StreamFrame& frame, std::int64_t now_us) const;
  bool too_old(const StreamFrame& frame, std::int64_t now_us) const;
  bool may_request(Clock::time_point now) const;

  // Smallest arrival-minus-capture delay of the current and the previous window.
  std::optional<std::int64_t> current_minimum_;
  std::optional<std::int64_t> previous_minimum_;
  std::optional<Clock::time_point> window_start_;
  std::uint64_t last_timestamp_us_ = 0;
  bool awaiting_keyframe_ = false;
  std::optional<Clock::time_point> last_request_;
};

}  // namespace quillonex::desktop
