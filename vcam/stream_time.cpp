#include "vcam/stream_time.h"

namespace quillonex::vcam {

void StreamTime::set_clock(camera::ComPtr<IReferenceClock> clock) {
  std::lock_guard lock(mutex_);
  clock_ = std::move(clock);
}

void StreamTime::run(REFERENCE_TIME start) {
  run_start_.store(start);
  running_.store(true);
}

void StreamTime::pause() { running_.store(false); }

std::pair<REFERENCE_TIME, REFERENCE_TIME> StreamTime::next(REFERENCE_TIME duration) {
  REFERENCE_TIME now = -1;
  if (running_.load()) {
    camera::ComPtr<IReferenceClock> clock;
    {
      std::lock_guard lock(mutex_);
      clock = clock_;
    }
    REFERENCE_TIME clock_now = 0;
    if (clock && SUCCEEDED(clock->GetTime(&clock_now))) now = clock_now - run_start_.load();
  }
  if (now < 0) {
    const auto elapsed = std::chrono::steady_clock::now() - created_;
    now = std::chrono::duration_cast<std::chrono::nanoseconds>(elapsed).count() / 100;
  }
  const REFERENCE_TIME start = now > previous_start_ ? now : previous_start_ + 1;
  previous_start_ = start;
  return {start, start + duration};
}

}  // namespace quillonex::vcam
