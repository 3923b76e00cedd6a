/*
 * Each change restarts the quiet time, and returning true clears it, so a change is reported once.
 */
#include "desktop/view/slider_debounce.h"

namespace quillonex::desktop::view {

bool SliderDebounce::update(bool changed, bool dragging, Clock::time_point now) {
  if (changed) changed_at_ = now;
  if (!changed_at_) return false;
  if (dragging && now - *changed_at_ < quiet_) return false;
  changed_at_.reset();
  return true;
}

}  // namespace quillonex::desktop::view
