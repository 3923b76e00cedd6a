#include "desktop/receive/stream_stats.h"

#include <algorithm>

namespace quillonex::desktop {

void StreamStatsCounter::count_received(std::uint32_t payload_length, bool codec_config, std::uint64_t timestamp_us) {
  received_bytes_ += payload_length;
  if (!codec_config) ++received_frames_;
  if (timestamp_us == 0) return;
  // A capture time going back (the phone's clock set back) starts afresh.
  if (timestamp_us < newest_capture_us_) window_capture_us_ = 0;
  newest_capture_us_ = timestamp_us;
}

void StreamStatsCounter::count_presented(std::optional<Clock::time_point> now) {
  ++presented_frames_;
  if (!now) return;
  if (last_presented_) longest_freeze_ = std::max(longest_freeze_, *now - *last_presented_);
  last_presented_ = now;
}

std::uint32_t bitrate_kbps(std::uint64_t bytes, float elapsed_seconds) {
  const float kbps = static_cast<float>(bytes) * 8.0f / elapsed_seconds / 1000.0f;
  if (!(kbps > 0.0f)) return 0;  // also NaN
  if (kbps > 4'294'967'040.0f) return 4'294'967'295u;
  return static_cast<std::uint32_t>(kbps);
}

std::optional<StreamStatistics> StreamStatsCounter::compute(Clock::time_point now) {
  const auto elapsed = std::chrono::duration_cast<std::chrono::nanoseconds>(now - window_start_);
  const auto whole = std::chrono::duration_cast<std::chrono::seconds>(elapsed);
  const float seconds =
      static_cast<float>(whole.count()) + static_cast<float>((elapsed - whole).count()) / 1e9f;
  if (seconds < 0.5f) return std::nullopt;
  StreamStatistics statistics;
  // What arrived in a burst after a stall was on its way while the window
  // before ran: the rates are taken over the capture time the window's
  // frames cover when that is longer than the window, so that they never
  // exceed what the link carried.
  float span = seconds;
  if (window_capture_us_ != 0 && newest_capture_us_ > window_capture_us_) {
    span = std::max(span, static_cast<float>(newest_capture_us_ - window_capture_us_) / 1e6f);
  }
  statistics.received_fps = static_cast<float>(received_frames_) / span;
  statistics.presented_fps = static_cast<float>(presented_frames_) / seconds;
  statistics.bitrate_kbps = bitrate_kbps(received_bytes_, span);
  statistics.dropped_frames = dropped_frames_;
  if (decoded_frames_ > 0) {
    const std::chrono::duration<float, std::milli> total = decode_time_;
    statistics.decode_ms = total.count() / static_cast<float>(decoded_frames_);
  }
  statistics.decode_errors = decode_errors_;
  if (window_capture_us_ != 0 && newest_capture_us_ > window_capture_us_) {
    const std::uint64_t covered_us = newest_capture_us_ - window_capture_us_;
    statistics.sent_kbps = bitrate_kbps(received_bytes_, static_cast<float>(covered_us) / 1e6f);
  }
  if (last_presented_) {
    const std::chrono::duration<float, std::milli> freeze = std::max(longest_freeze_, now - *last_presented_);
    statistics.freeze_ms = freeze.count();
  }
  longest_freeze_ = {};
  window_capture_us_ = newest_capture_us_;
  received_bytes_ = 0;
  received_frames_ = 0;
  presented_frames_ = 0;
  decode_time_ = {};
  decoded_frames_ = 0;
  window_start_ = now;
  return statistics;
}

}  // namespace quillonex::desktop
