#include "camera/picture_wait.h"

#include <algorithm>
#include <chrono>

#include "camera/frame_fill.h"
#include "shared/shared_frame.h"

namespace quillonex::camera {

namespace {

// How often a waiting thread looks at the section's sequence. Another
// reader may take the frame event's signal, so a new picture is noticed
// within this time at the latest.
constexpr std::chrono::milliseconds kSequencePoll{5};

}  // namespace

void observe_section(const SharedFrameReader& reader, LiveWatch& watch) {
  const void* section = reader.section();
  if (section == nullptr) {
    watch.forget();
    return;
  }
  const shared_frame::HeaderSnapshot header = shared_frame::load_header(*shared_frame::header_of(section));
  if (header.valid() && header.has_frame != 0) {
    watch.observe(header.sequence, LiveWatch::Clock::now());
  } else {
    watch.forget();
  }
}

void wait_for_next_picture(SharedFrameReader& reader, LiveWatch& watch, LiveWatch::Clock::time_point last_sample,
                           const std::atomic<bool>& keep_waiting) {
  const PacingWait pacing = pacing_wait(inspect_section(reader.section()), reader.has_event());
  const auto deadline = last_sample + pacing.timeout;
  while (keep_waiting.load()) {
    observe_section(reader, watch);
    const auto now = LiveWatch::Clock::now();
    if (watch.has_new_picture() || now >= deadline) return;
    const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - now);
    reader.wait(pacing.on_event, std::min(left, kSequencePoll));
  }
}

}  // namespace quillonex::camera
