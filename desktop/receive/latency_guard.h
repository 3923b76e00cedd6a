// LatencyGuard: keeps what is shown close to the present. Pictures come late
// when the receiver falls behind the phone (a slow or busy PC, a 4K stream on
// one core: a backlog builds up here) and when the network held them (an
// outage, a link slower than the stream, a retransmission on a lossy Wi-Fi);
// a batch whose pictures are all too old is never shown, so that after an
// outage the camera and the window do not play back the past.
//
// A picture's age is how much later than the most punctual picture it
// arrived relative to its capture time stamp: (arrival - capture) minus a
// reference delay, so the phone's and the PC's clocks need not agree. The
// reference is the smallest delay seen; it falls at once, but rises by at
// most kReferenceRise per kBaselineWindow towards the smallest delay of the
// last window: enough to follow the two clocks' drift (well under a
// millisecond per second) and, in seconds, a slower route, but not a queue
// that stands in the network — taking that for the new punctuality would
// show pictures seconds old as if live.
//
// The bound on a picture's age fits the path: kBound on a steady one, and up
// to kBoundCeiling where the pictures' ages spread widely (jitter and
// retransmissions over the last kSpreadWindow: twice the spread between
// the 5th and the 95th percentile of the ages of pictures that came alone).
// A queue that stands has no spread and keeps kBound; kBoundCeiling is below
// any queue worth dropping. The same ages give the playout delay the video
// path holds punctual pictures by, so that those a retransmission held up
// are shown in turn, not all at once.
//
// A batch whose newest picture is young enough is decoded whole, however
// late its older pictures came (a burst after a retransmission catches up at
// once), and only its young pictures may be shown — unless its oldest is
// older than kBoundCeiling or the receiver is busy: a backlog grown here is
// not decoded. When the newest is older than the bound (or in those cases),
// everything up to the next key frame that is young enough is dropped (not
// decoded), and the phone is asked for a key frame, at most once per
// kRequestInterval while waiting for one. If no young one comes for
// kSlideInterval (a phone that keeps a bitrate the link cannot carry: every
// picture is old), decoding goes on from the newest key frame, old as it is,
// and the newest picture is shown once per kSlideInterval — a slide show
// rather than nothing — until pictures are young again. Pictures without a
// time stamp (0) have no age and are never dropped; a time stamp going backwards (the phone's clock
// set back) starts the delays afresh. The age of every timed picture is
// reported for the bitrate governor (bitrate_governor.h), which deals with a
// network that stays too slow.
//
// Owned by the video path; used on the session task's thread only.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <optional>
#include <span>
#include <vector>

#include "protocol/frame.h"

namespace quillonex::desktop {

class LatencyGuard {
 public:
  using Clock = std::chrono::steady_clock;
  static constexpr std::chrono::milliseconds kBound{250};
  static constexpr std::chrono::milliseconds kPlayoutCeiling{300};
  static constexpr std::chrono::milliseconds kBoundCeiling{600};
  static constexpr std::chrono::seconds kSpreadWindow{10};
  // Shorter: a queue that drained should stop delaying pictures soon.
  static constexpr std::chrono::seconds kPlayoutWindow{3};
  static constexpr std::chrono::seconds kRequestInterval{1};
  static constexpr std::chrono::seconds kSlideInterval{1};
  // Once per window of this length the reference may rise towards the
  // window's smallest delay, by kReferenceRise at most.
  static constexpr std::chrono::seconds kBaselineWindow{3};
  static constexpr std::chrono::milliseconds kReferenceRise{30};

  struct Decision {
    std::size_t start = 0;          // where decoding of the batch starts now
    std::size_t end = 0;            // and where it ends (exclusive)
    std::size_t show_from = 0;      // pictures before this index are decoded, never shown
    std::uint32_t dropped = 0;      // pictures (not configuration frames) skipped for age
    bool request_keyframe = false;  // ask the phone for a key frame now
    bool slide = false;             // an old picture may be shown, for want of a young one
    // The age on arrival of each picture with a time stamp, oldest first.
    std::vector<std::chrono::microseconds> ages;
  };

  // Reviews `frames` (a batch, oldest first, all arrived by `now`) whose
  // decoding would start at `start`; the decision's start is at or after it.
  // `receiver_busy` when the receiver has lately had no time to spare.
  Decision review(std::span<const StreamFrame> frames, std::size_t start, Clock::time_point now,
                  bool receiver_busy = false);

  bool awaiting_keyframe() const { return awaiting_since_.has_value(); }
  // The bound on a picture's age in force now.
  std::chrono::microseconds bound() const { return bound_; }
  // How long after a punctual picture's arrival pictures are shown, so that
  // those a retransmission held back are shown in turn rather than all at
  // once: the 95th percentile of the ages of the last kPlayoutWindow's
  // pictures within the bound, at most kPlayoutCeiling (0 on a steady path); it rises at
  // once and falls by at most a tenth of the time passing.
  std::chrono::microseconds playout_delay() const { return playout_delay_; }

  // The age at `now` of a picture captured at `timestamp_us` (the phone's
  // clock): how late it arrived plus the time since, in ms; unknown without
  // a time stamp or before the first timed picture.
  std::optional<float> age_ms(std::uint64_t timestamp_us, Clock::time_point now) const;

 private:
  void advance_reference(Clock::time_point now);
  void note_delays(std::span<const StreamFrame> frames, std::int64_t now_us);
  void note_spread(std::chrono::microseconds age, Clock::time_point now);
  void note_ages(std::span<const std::chrono::microseconds> ages, Clock::time_point now);
  std::optional<std::int64_t> age_us(const StreamFrame& frame, std::int64_t now_us) const;
  bool too_old(const StreamFrame& frame, std::int64_t now_us) const;
  bool may_request(Clock::time_point now) const;
  bool behind(std::span<const StreamFrame> pending, bool receiver_busy, std::int64_t now_us) const;
  void wait_for_keyframe(std::span<const StreamFrame> frames, Decision& decision, std::int64_t now_us,
                         Clock::time_point now);
  void show_slides(std::span<const StreamFrame> frames, Decision& decision, std::int64_t now_us, Clock::time_point now);

  // The reference delay (arrival minus capture), and the smallest delay of
  // the current window.
  std::optional<std::int64_t> reference_us_;
  std::optional<std::int64_t> window_minimum_;
  std::optional<Clock::time_point> window_start_;
  std::uint64_t last_timestamp_us_ = 0;
  std::optional<Clock::time_point> awaiting_since_;
  std::optional<Clock::time_point> last_slide_;  // in a slide show: when its last picture was shown
  std::optional<Clock::time_point> last_request_;
  // Ages of the pictures that came alone in their batch over kSpreadWindow.
  struct AgeSample {
    Clock::time_point at;
    std::chrono::microseconds age;
  };
  std::deque<AgeSample> spread_samples_;
  std::deque<AgeSample> age_samples_;  // every timed picture's, over kPlayoutWindow
  std::chrono::microseconds bound_ = kBound;
  std::chrono::microseconds playout_delay_{0};   // in force
  std::chrono::microseconds playout_target_{0};  // what the ages ask for
  std::optional<Clock::time_point> playout_updated_;
  std::optional<Clock::time_point> last_age_note_;
  std::optional<Clock::time_point> bound_updated_;
};

}  // namespace quillonex::desktop
