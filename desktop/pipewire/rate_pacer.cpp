#include "desktop/pipewire/rate_pacer.h"

#include <algorithm>

namespace quillonex::desktop::pipewire {

void RatePacer::set_rate(double pictures_per_second) {
  if (pictures_per_second == rate_) return;
  rate_ = pictures_per_second;
  credit_ = kBurst;
  last_.reset();
}

bool RatePacer::admit(Clock::time_point now) {
  if (rate_ <= 0) return true;
  if (last_) {
    const double elapsed = std::chrono::duration<double>(now - *last_).count();
    credit_ = std::min(kBurst, credit_ + std::max(0.0, elapsed) * rate_);
  }
  last_ = now;
  if (credit_ < kAdmitAt) return false;
  credit_ -= 1;
  return true;
}

}  // namespace quillonex::desktop::pipewire
