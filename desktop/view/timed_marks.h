// The two short-lived marks of the preview, each kept by the window with the
// instant it was set and cleared by age:
//
//   Notice       a text (snapshot results) shown for 4 s
//   FocusMarker  a tap-to-focus point shown for 1.6 s as a red square that
//                shrinks from 56 to 40 px and fades out
//
// The caller passes the current instant (steady clock), so the lifetimes are
// checked without waiting. Window thread only.
#pragma once

#include <chrono>
#include <optional>
#include <string>

#include "desktop/view/geometry.h"

namespace quillonex::desktop::view {

using Clock = std::chrono::steady_clock;

inline constexpr Clock::duration kNoticeLifetime = std::chrono::seconds(4);
inline constexpr Clock::duration kFocusMarkerLifetime = std::chrono::milliseconds(1600);

class Notice {
 public:
  // Replaces any previous notice.
  void show(std::string text, Clock::time_point now);
  // The text while younger than 4 s; an older notice is removed here.
  const std::string* current(Clock::time_point now);

 private:
  std::optional<std::string> text_;
  Clock::time_point since_;
};

// How the marker looks at its age t seconds: half side 28 - min(6t, 8),
// opacity 1 - t / 1.6.
struct FocusMarkerLook {
  Point position;  // normalised in the drawn picture
  float half_side = 0;
  float opacity = 0;
};

class FocusMarker {
 public:
  void set(Point normalised, Clock::time_point now);
  // The look while younger than 1.6 s; an older marker is cleared here.
  std::optional<FocusMarkerLook> current(Clock::time_point now);
  // Whether a marker is set (the frame loop repaints every 16 ms meanwhile).
  bool showing() const { return position_.has_value(); }

 private:
  std::optional<Point> position_;
  Clock::time_point since_;
};

}  // namespace quillonex::desktop::view
