// VideoPath: the receive path of one session, from a batch of video frames
// to the picture in the shared frame section and the preview picture:
//
//   push_batch(frames, settings, now)
//     start point     the newest key frame (with its parameter sets); older
//                     pictures are skipped, their parameter sets still fed
//     latency guard   pictures that arrived too late to show are dropped up
//                     to a young key frame, which is asked of the phone
//                     (latency_guard.h)
//     bitrate         a network that stays slower than the stream has the
//                     phone asked for a lower bitrate (bitrate_governor.h)
//     playout         the frames let through wait until a punctual picture
//                     would be shown (held by the playout delay: 0 on a
//                     steady path, up to 300 ms where retransmissions held
//                     pictures up in the last 3 s), so that a burst is shown
//                     in turn; the session calls release_due at next_due()
//     pacing          marks the frames that fit the effective frame rate
//     decode          only the marked pictures are asked for (of a busy batch
//                     only the last); nobody watching: none at all. A payload
//                     that fails, or a switch to another decoder, is counted
//                     and asks the phone for a key frame (at most once a second)
//     publish         converted and oriented into the free slot of the
//                     section (output on) or cleared (output off); planes
//                     from the decoder go straight into the slot when the
//                     picture is upright
//     preview         reduced from the published slot, or from the picture
//                     oriented here when nothing was published
//   -> VideoBatchResult: what the session writes into SessionState
//
// It owns the decoder chain, the picture output (publish/picture_output.h:
// section, further sinks and preview), the pacer, the stream statistics and
// the presented-picture count.
// Created by the session task once the link is up and used only on that
// task's thread; it never touches the network, the run time or SessionState,
// so it can be driven without sockets. close() (or destruction) clears the section and
// releases decoders and output.
#pragma once

#include <chrono>
#include <cstdint>
#include <deque>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/bytes.h"
#include "desktop/decode/video_decoder.h"
#include "desktop/publish/frame_publisher.h"
#include "desktop/publish/picture_output.h"
#include "desktop/publish/preview.h"
#include "desktop/receive/bitrate_governor.h"
#include "desktop/receive/latency_guard.h"
#include "desktop/receive/session_pacing.h"
#include "desktop/receive/stream_stats.h"
#include "protocol/frame.h"

namespace quillonex::desktop {

// What the session reads once per batch: the view transform and stream rate
// from the camera state, and the window's cells.
struct VideoOutputSettings : OutputSettings {
  std::uint32_t stream_fps = 30;  // the camera state's fps; the path follows it (held to 24..120)
};

// What one batch changes in the session's record (the session writes it:
// session/video_result.h); fields left empty stay as they are.
struct VideoBatchResult {
  std::optional<std::string_view> decoder_label;  // the decoder of the batch's picture (static text)
  std::optional<PreviewPicture> preview;          // a new picture for the latest-frame slot
  bool empty_preview_slot = false;                // nobody watches: the slot holds no picture
  std::optional<std::uint64_t> frame_sequence;
  std::optional<bool> virtual_camera_active;
  std::optional<StreamStatistics> statistics;
  bool repaint = false;           // the window should draw the change
  bool request_keyframe = false;  // the session should send request_keyframe to the phone (latency or decoding)
  std::optional<std::uint32_t> set_bitrate_kbps;  // the session should send set_bitrate (a slow network)
  std::optional<std::string> status_detail;        // what the status card says about that

  // True when anything is to be written.
  bool changes_state() const;
};

// The status card's line for a bitrate the governor asked for: "Bitrate
// lowered to N kbps: slow network", "Bitrate raised to N kbps: slow network"
// while still below the ceiling, "Bitrate back to N kbps" at it.
std::string bitrate_change_text(std::uint32_t kbps, bool down, bool below_ceiling);
// The status card's line while only old key frames can be shown: "The
// network is slower than the phone's stream (N kbps arriving, M sent)".
std::string slow_network_text(std::uint32_t arriving_kbps, std::uint32_t sent_kbps);

class VideoPath {
 public:
  using Clock = std::chrono::steady_clock;
  // The shortest time between two key frame requests made for decode failures.
  static constexpr std::chrono::seconds kDecodeFailureRequestInterval{1};

  // The path of a session whose requested frame rate is `requested_fps`,
  // publishing through `publisher` (which may be unavailable: then the
  // session runs without virtual camera output).
  VideoPath(FramePublisher publisher, std::uint32_t requested_fps,
            std::shared_ptr<PlatformDecoders> platform = system_platform_decoders());
  // The same over an output that is already open (and may show a picture):
  // a session that reconnects keeps its output from one path to the next.
  VideoPath(PictureOutput output, std::uint32_t requested_fps,
            std::shared_ptr<PlatformDecoders> platform = system_platform_decoders());
  VideoPath(const VideoPath&) = delete;
  VideoPath& operator=(const VideoPath&) = delete;
  ~VideoPath();

  // Starts the session clock (it stands in for header timestamps of 0) and
  // the first statistics window; called when the main loop begins.
  void start(Clock::time_point now);
  // Makes `fps` held to 24..120 the effective frame rate; the pacing starts
  // afresh when that changes the rate.
  void set_frame_rate(std::uint32_t fps);
  std::uint32_t frame_rate() const { return frame_rate_; }
  // The bitrate the phone was asked for by the user or the session: the
  // ceiling of what a slow network may lower it to, in force from `now`.
  void set_bitrate_ceiling(std::uint32_t kbps, Clock::time_point now) { governor_.reset(kbps, now); }

  // The statistics since the last ones when at least half a second has
  // passed, the newest picture's age included; nothing otherwise. Batches
  // carry them too; between batches the session asks at its ticks, so the
  // rates fall to 0 when pictures stop.
  std::optional<StreamStatistics> statistics_at(Clock::time_point now);

  // One batch of video frames, oldest first (none: nothing changes). The
  // frames let through wait for their turn (the playout delay, 0 on a
  // steady path); those due by `now` are decoded and published at once.
  VideoBatchResult push_batch(std::span<const StreamFrame> frames, const VideoOutputSettings& settings,
                              Clock::time_point now);
  // Decodes and publishes the held frames due by `now` (nothing due: no change).
  VideoBatchResult release_due(const VideoOutputSettings& settings, Clock::time_point now);
  // When the next held frame is due; none while nothing is held.
  std::optional<Clock::time_point> next_due() const;

  // Marks the section as holding no picture, then releases the decoders and
  // the output. push_batch does nothing afterwards.
  void close();
  // Hands the output back as it stands — its last picture still published,
  // its sinks still attached — and releases the decoders and the held
  // frames; push_batch does nothing afterwards. The cameras reading the
  // section then show that picture until it is stale, then their
  // placeholder, without ever seeing the output stop.
  PictureOutput release_output();

  // The decoder label and the publisher's error text (none when it is
  // available) that the session shows when it connects.
  std::string_view decoder_label() const;
  std::optional<std::string> publisher_error() const { return output_.error(); }
  // Where the pictures go; further sinks are added here.
  PictureOutput& output() { return output_; }

 private:
  struct BatchPicture {
    DecodedPicture picture;
    std::uint64_t timestamp_us = 0;
  };
  std::size_t count_and_skip_stale(std::span<const StreamFrame> frames);
  void feed_configuration(std::span<const StreamFrame> frames);
  // A frame let through, waiting for its turn (playout).
  struct HeldFrame {
    StreamFrame frame;
    Clock::time_point due;
    bool decode = true;     // false: only its parameter sets are fed
    bool may_show = true;   // false: decoded, never shown (it came too late)
  };
  void hold(std::span<const StreamFrame> frames, std::size_t start, const LatencyGuard::Decision& guard,
            Clock::time_point now);
  void enqueue(const StreamFrame& frame, Clock::time_point due, bool decode, bool may_show);
  VideoBatchResult present_due(const VideoOutputSettings& settings, Clock::time_point now, bool keyframe_requested);
  // Decodes `frames`; those whose `may_show` is false are never shown.
  std::optional<BatchPicture> decode_from(std::span<const StreamFrame> frames, const std::vector<bool>& may_show,
                                          const VideoOutputSettings& settings, Clock::time_point now);
  void admit_newest(std::vector<bool>& presented, Clock::time_point now);
  VideoBatchResult publish(std::optional<BatchPicture> picture, const VideoOutputSettings& settings,
                           Clock::time_point now);
  // One payload through the decoder chain, timed (picture frames only) and
  // with its failure counted.
  std::optional<DecodedPicture> decode_one(const StreamFrame& frame, bool codec_config, bool render);
  // True when a payload failed (or its decoder was replaced) since the last
  // request and no key frame was asked for within the interval.
  bool decoding_wants_keyframe(bool guard_requested, Clock::time_point now);

  PictureOutput output_;
  std::optional<VideoDecoderChain> decoder_;
  FramePacer pacer_;
  PresentationGate gate_;
  LatencyGuard guard_;
  BitrateGovernor governor_;
  std::uint32_t frame_rate_ = 30;
  StreamStatsCounter stats_{Clock::time_point{}};
  Clock::time_point session_clock_origin_;
  std::uint64_t frame_sequence_ = 0;  // pictures presented since connecting
  std::uint64_t shown_timestamp_us_ = 0;  // the capture time of the picture presented last
  // The receiver's own time spent on batches in the statistics window (its
  // steady clock, whatever time the batches are given), and what it made of it.
  Clock::duration busy_time_{};
  Clock::time_point statistics_window_start_{};
  bool receiver_busy_ = false;
  std::uint32_t received_kbps_ = 0;  // the last statistics window's
  std::uint32_t sent_kbps_ = 0;
  std::deque<HeldFrame> held_;  // oldest first, due times in order
  std::optional<std::string> decode_failure_;  // the latest failure not yet answered by a request
  std::optional<Clock::time_point> last_keyframe_request_;
};

}  // namespace quillonex::desktop
