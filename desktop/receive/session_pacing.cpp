/*
 * Turns a batch of video frames into the few pictures worth showing. VideoPath finds the start
 * with batch_start_point, passes pacing_time_ns readings to FramePacer::mark, turns the marks into
 * decoder requests with picture_requests, and lets PresentationGate::admit cut the count.
 * FramePacer needs configure before mark: with its initial interval of 0 nothing is held back.
 */
#include "desktop/receive/session_pacing.h"

#include <algorithm>
#include <limits>

namespace quillonex::desktop {
namespace {

constexpr std::uint64_t kMaxU64 = std::numeric_limits<std::uint64_t>::max();

std::uint64_t saturating_add(std::uint64_t a, std::uint64_t b) { return b > kMaxU64 - a ? kMaxU64 : a + b; }

}  // namespace

std::uint32_t effective_frame_rate(std::uint32_t requested_fps) { return std::clamp<std::uint32_t>(requested_fps, 24, 120); }

std::uint32_t default_bitrate_kbps(std::uint32_t requested_fps) {
  if (requested_fps < 26) return 5100;
  if (requested_fps < 55) return 6000;
  if (requested_fps < 100) return 9900;
  return 14099;
}

std::size_t batch_start_point(std::span<const BatchFrameKind> frames) {
  // Testing before decrementing keeps the unsigned index from wrapping, and an empty batch falls
  // through to 0.
  for (std::size_t index = frames.size(); index-- > 0;) {
    if (!frames[index].keyframe || frames[index].codec_config) continue;
    if (index > 0 && frames[index - 1].codec_config) return index - 1;
    return index;
  }
  return 0;
}

std::uint64_t pacing_time_ns(std::uint64_t header_timestamp_us, std::chrono::microseconds since_session_start) {
  const std::uint64_t micros =
      header_timestamp_us != 0 ? header_timestamp_us : static_cast<std::uint64_t>(std::max<std::int64_t>(0, since_session_start.count()));
  if (micros > kMaxU64 / 1000) return kMaxU64;
  return micros * 1000;
}

void FramePacer::configure(std::uint32_t fps) {
  const std::uint32_t rate = std::clamp<std::uint32_t>(fps, 1, 240);
  // VideoPath sets the rate again with each batch; without this return the schedule would restart
  // every time.
  if (rate == rate_) return;
  rate_ = rate;
  interval_ns_ = 1'000'000'000ull / rate;
  // At 60 fps a sixth is 2,777,777 ns, so the cap gives 2 ms; at 120 fps it stays 1,388,888 ns.
  tolerance_ns_ = std::min<std::uint64_t>(interval_ns_ / 6, kMaxToleranceNs);
  initialised_ = false;
  last_ns_ = 0;
  next_due_ns_ = 0;
}

bool FramePacer::mark(std::uint64_t t_ns) {
  if (initialised_ && last_ns_ <= t_ns && t_ns - last_ns_ <= kRestartGapNs) {
    // Refused frames count too, so the restart gap is measured between frames seen, not frames
    // shown.
    last_ns_ = t_ns;
    if (saturating_add(t_ns, tolerance_ns_) < next_due_ns_) return false;
    const std::uint64_t following = saturating_add(next_due_ns_, interval_ns_);
    // Advancing from the due time stops early frames from shifting the schedule: at 30 fps, a
    // frame at 32 ms, due at 33.3, leaves the next due at 66.7. After a late frame at 100 ms it is
    // 133.3, so missed slots are not made up.
    next_due_ns_ = following < t_ns ? saturating_add(t_ns, interval_ns_) : following;
    return true;
  }
  initialised_ = true;
  last_ns_ = t_ns;
  next_due_ns_ = saturating_add(t_ns, interval_ns_);
  return true;
}

std::vector<bool> picture_requests(std::span<const PacedFrame> frames, bool output_wanted) {
  std::vector<bool> requests(frames.size(), false);
  if (!output_wanted) return requests;
  // Unmarked pictures count as well: three pictures with two marked yield one request.
  const auto pictures = std::count_if(frames.begin(), frames.end(), [](const PacedFrame& f) { return !f.codec_config; });
  if (pictures >= 3) {
    for (std::size_t index = frames.size(); index-- > 0;) {
      if (!frames[index].codec_config && frames[index].marked) {
        requests[index] = true;
        break;
      }
    }
    return requests;
  }
  for (std::size_t index = 0; index < frames.size(); ++index) {
    requests[index] = !frames[index].codec_config && frames[index].marked;
  }
  return requests;
}

std::uint32_t PresentationGate::admit(std::uint32_t wanted, Clock::time_point now) {
  if (last_) credit_ = std::min(kCredit, credit_ + std::chrono::duration<double>(now - *last_) / interval_);
  last_ = now;
  // The cast rounds down and the fraction stays in the credit: at 30 fps, 1.5 saved admits one
  // picture and leaves 0.5.
  const auto admitted = std::min<std::uint32_t>(wanted, static_cast<std::uint32_t>(credit_));
  credit_ -= admitted;
  return admitted;
}

}  // namespace quillonex::desktop
