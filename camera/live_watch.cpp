/*
 * Compares each observed sequence with the one before it and the one last delivered, which answers
 * separately whether a picture is new and whether the publisher has stalled.
 */
#include "camera/live_watch.h"

namespace quillonex::camera {

void LiveWatch::observe(std::uint64_t sequence, Clock::time_point now) {
  // A publisher that restarts numbers from 1 again: any change counts.
  if (!seen_ || sequence != sequence_) changed_at_ = now;
  seen_ = true;
  sequence_ = sequence;
}

// changed_at_ can stay, because the next observe() restarts it while seen_ is false. Clearing
// delivered_any_ makes even the same sequence number count as new afterwards.
void LiveWatch::forget() {
  seen_ = false;
  delivered_any_ = false;
}

bool LiveWatch::has_new_picture() const {
  return seen_ && (!delivered_any_ || delivered_sequence_ != sequence_);
}

bool LiveWatch::is_stale(Clock::time_point now) const { return seen_ && now - changed_at_ >= kStaleAfter; }

void LiveWatch::delivered() {
  if (!seen_) return;
  delivered_any_ = true;
  delivered_sequence_ = sequence_;
}

}  // namespace quillonex::camera
