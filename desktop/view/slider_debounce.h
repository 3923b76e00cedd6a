// SliderDebounce: when a dragged slider's value is sent. A change made
// without dragging (a click on the track, typed input) is sent at once;
// while dragging, the value is sent once it has rested for the quiet time
// (180 ms for the bitrate, 50 ms for the focus distance); on release a
// pending value is sent at once. Sending clears the pending change.
//
// Kept by the window per slider; update() is called once per frame after
// the slider is drawn, with the frame's instant (injected, so tests need no
// waiting). Window thread only.
#pragma once

#include <chrono>
#include <optional>

namespace quillonex::desktop::view {

class SliderDebounce {
 public:
  using Clock = std::chrono::steady_clock;

  explicit SliderDebounce(Clock::duration quiet) : quiet_(quiet) {}

  // `changed`: the slider's value moved in this frame; `dragging`: the
  // pointer holds the slider now. True: send the slider's value now.
  bool update(bool changed, bool dragging, Clock::time_point now);
  // A value set another way (a preset) replaces any pending change.
  void cancel() { changed_at_.reset(); }
  // While a change is pending the slider keeps its own value instead of
  // following the phone's.
  bool pending() const { return changed_at_.has_value(); }

 private:
  Clock::duration quiet_;
  std::optional<Clock::time_point> changed_at_;
};

inline constexpr std::chrono::milliseconds kBitrateQuietTime{180};
inline constexpr std::chrono::milliseconds kFocusQuietTime{50};

}  // namespace quillonex::desktop::view
