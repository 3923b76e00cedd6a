/*
 * Marks expire on reading: no timer runs, and the first current() call past the lifetime drops the
 * mark.
 */
#include "desktop/view/timed_marks.h"

#include <algorithm>
#include <utility>

namespace quillonex::desktop::view {

void Notice::show(std::string text, Clock::time_point now) {
  text_ = std::move(text);
  since_ = now;
}

const std::string* Notice::current(Clock::time_point now) {
  // At exactly 4 s the text still shows. The pointer returned refers into text_, so expiry or
  // another show() ends its use.
  if (text_ && now - since_ > kNoticeLifetime) text_.reset();
  return text_ ? &*text_ : nullptr;
}

void FocusMarker::set(Point normalised, Clock::time_point now) {
  position_ = normalised;
  since_ = now;
}

std::optional<FocusMarkerLook> FocusMarker::current(Clock::time_point now) {
  if (!position_) return std::nullopt;
  // An instant before since_ counts as age zero, which keeps opacity from exceeding 1.
  const Clock::duration age = std::max(now - since_, Clock::duration::zero());
  if (age >= kFocusMarkerLifetime) {
    position_.reset();
    return std::nullopt;
  }
  const float seconds = std::chrono::duration<float>(age).count();
  // At 0.8 s the half side is 23.2 and the opacity 0.5.
  return FocusMarkerLook{*position_, 28 - std::min(6 * seconds, 8.0f), 1 - seconds / 1.6f};
}

}  // namespace quillonex::desktop::view
