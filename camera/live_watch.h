// LiveWatch: what the push thread knows about the section's sequence
// between two samples, so that it can tell
//  - whether a picture newer than the last sample's has been published (a
//    reader looks at the sequence itself instead of relying on the frame
//    event, which is auto-reset: one waiting reader takes a signal, and every
//    other program using the camera at the time would miss that picture);
//  - whether the publisher is gone: a receiver that was killed or crashed
//    leaves its last picture in the section with has_frame set, and a camera
//    that kept showing it would look live while it is not. When the sequence
//    has not moved for kStaleAfter, the camera shows the placeholder again;
//    the next picture makes it live at once.
//
// Portable; owned by one push thread; times come from the caller.
#pragma once

#include <chrono>
#include <cstdint>

namespace quillonex::camera {

class LiveWatch {
 public:
  using Clock = std::chrono::steady_clock;
  // Well above the frame interval of any producer (at least 1 picture a second).
  static constexpr std::chrono::milliseconds kStaleAfter{2000};

  // The header's sequence while a picture is published, seen at `now`.
  void observe(std::uint64_t sequence, Clock::time_point now);
  // No picture published (no section, has_frame 0, wrong magic).
  void forget();

  // A picture other than the last one delivered is published.
  bool has_new_picture() const;
  // A picture is published but its sequence has not moved for kStaleAfter.
  bool is_stale(Clock::time_point now) const;
  // The sample just filled carries the picture last observed.
  void delivered();

 private:
  bool seen_ = false;
  std::uint64_t sequence_ = 0;
  Clock::time_point changed_at_{};
  bool delivered_any_ = false;
  std::uint64_t delivered_sequence_ = 0;
};

}  // namespace quillonex::camera
