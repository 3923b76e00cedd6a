// StreamStatsCounter: the figures the desktop measures of the stream itself —
// received and presented frame rates, the received video bitrate, the
// bitrate the phone sent in the same time, the longest freeze and the
// decoder's mean time per picture frame — counted per video batch and turned
// into rates at most every half second; dropped pictures and decode failures
// are running totals.
//
// Owned by one receive path and used only on its thread; the session writes
// the results into SessionState together with the batch's picture.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>

namespace quillonex::desktop {

// The figures the desktop measures itself (counted below).
// Received rates are over the window, or over the capture time its frames
// cover when that is longer (a burst after a stall is not counted as if the
// link had carried it in the window).
struct StreamStatistics {
  float received_fps = 0;
  float presented_fps = 0;
  std::uint32_t bitrate_kbps = 0;
  // Pictures dropped undecoded since connecting because they arrived too late to show.
  std::uint64_t dropped_frames = 0;
  // Mean time the decoder took per picture frame over the last window (0 when
  // it decoded none), and the payloads that failed to decode since connecting.
  float decode_ms = 0;
  std::uint64_t decode_errors = 0;
  // How old the newest picture received is now: its lateness on arrival
  // (latency_guard.h) plus the time since; it keeps growing while nothing
  // arrives. Unknown before the first picture with a capture time.
  std::optional<float> picture_age_ms;
  // The bitrate a slow network made the session ask for, while it is below
  // the one the user or the session chose.
  std::optional<std::uint32_t> bitrate_lowered_to_kbps;
  // The video bitrate the phone sent in the window: the bytes received over
  // the capture time they cover (more than bitrate_kbps while a queue grows
  // in the network). Unknown without capture times.
  std::optional<std::uint32_t> sent_kbps;
  // The longest time in the window (or reaching into it) without a new
  // picture presented, the one still going on included; 0 before the first.
  float freeze_ms = 0;
  bool operator==(const StreamStatistics&) const = default;
};

class StreamStatsCounter {
 public:
  using Clock = std::chrono::steady_clock;
  static constexpr std::chrono::milliseconds kMinimumWindow{500};

  // Starts the first window (when the video pacing is set up).
  explicit StreamStatsCounter(Clock::time_point window_start) : window_start_(window_start) {}

  // One video frame taken into a batch, captured at `timestamp_us` (0:
  // unknown); configuration frames add bytes only.
  void count_received(std::uint32_t payload_length, bool codec_config, std::uint64_t timestamp_us = 0);
  // One picture presented after pacing, at `now`.
  void count_presented(std::optional<Clock::time_point> now = std::nullopt);
  // Pictures dropped for their age (a running total, never reset).
  void count_dropped(std::uint32_t pictures) { dropped_frames_ += pictures; }
  // The decoder's time for one picture frame (rendered or not).
  void count_decode(Clock::duration taken) {
    decode_time_ += taken;
    ++decoded_frames_;
  }
  // A payload that failed to decode (a running total, never reset).
  void count_decode_error() { ++decode_errors_; }

  // The rates since the window start when at least 0.5 s have passed, which
  // also restarts the window; nothing otherwise (the counts carry on).
  std::optional<StreamStatistics> compute(Clock::time_point now);

 private:
  Clock::time_point window_start_;
  std::uint64_t received_bytes_ = 0;
  std::uint32_t received_frames_ = 0;
  std::uint32_t presented_frames_ = 0;
  std::uint64_t dropped_frames_ = 0;
  Clock::duration decode_time_{};
  std::uint32_t decoded_frames_ = 0;
  std::uint64_t decode_errors_ = 0;
  // Capture times: the newest counted, and the newest at the window's start.
  std::uint64_t newest_capture_us_ = 0;
  std::uint64_t window_capture_us_ = 0;
  std::optional<Clock::time_point> last_presented_;
  Clock::duration longest_freeze_{};
};

// received bytes × 8 / elapsed / 1000 as u32 (below 0 → 0, beyond the u32 range → its maximum).
std::uint32_t bitrate_kbps(std::uint64_t bytes, float elapsed_seconds);

}  // namespace quillonex::desktop
