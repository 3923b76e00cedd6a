// The heart of the receive path: a batch of video frames becomes at most one
// picture (start point, pacing, picture requests, decode), which is then
// published to the shared frame section and reduced into the preview.
#include "desktop/receive/video_path.h"

#include <algorithm>
#include <utility>
#include <vector>

#include "platform/log.h"
#include "protocol/media_payload.h"

namespace quillonex::desktop {

// ---- the result ------------------------------------------------------------------------

bool VideoBatchResult::changes_state() const {
  return decoder_label || preview || empty_preview_slot || frame_sequence || virtual_camera_active || statistics ||
         status_detail;
}

// ---- the path --------------------------------------------------------------------------

VideoPath::VideoPath(FramePublisher publisher, std::uint32_t requested_fps, std::shared_ptr<PlatformDecoders> platform)
    : output_(std::move(publisher)), decoder_(std::in_place, std::move(platform)) {
  set_frame_rate(requested_fps);
}

VideoPath::VideoPath(PictureOutput output, std::uint32_t requested_fps, std::shared_ptr<PlatformDecoders> platform)
    : output_(std::move(output)), decoder_(std::in_place, std::move(platform)) {
  set_frame_rate(requested_fps);
}

VideoPath::~VideoPath() { close(); }

void VideoPath::start(Clock::time_point now) {
  session_clock_origin_ = now;
  statistics_window_start_ = now;
  stats_ = StreamStatsCounter(now);
}

void VideoPath::set_frame_rate(std::uint32_t fps) {
  frame_rate_ = effective_frame_rate(fps);
  pacer_.configure(frame_rate_);
  gate_.configure(frame_rate_);
  output_.set_frame_rate(frame_rate_);
}

void VideoPath::close() {
  held_.clear();
  output_.close();
  decoder_.reset();
}

PictureOutput VideoPath::release_output() {
  held_.clear();
  decoder_.reset();
  // What stays behind publishes nothing and has no sinks, so closing it later clears nothing.
  return std::move(output_);
}

std::string_view VideoPath::decoder_label() const { return decoder_ ? decoder_->decoder_label() : std::string_view{}; }

VideoBatchResult VideoPath::push_batch(std::span<const StreamFrame> frames, const VideoOutputSettings& settings,
                                       Clock::time_point now) {
  // A batch without video changes neither pictures nor statistics.
  if (frames.empty() || !decoder_) return {};
  const Clock::time_point busy_from = Clock::now();
  std::size_t start = count_and_skip_stale(frames);
  const LatencyGuard::Decision guard = guard_.review(frames, start, now, receiver_busy_);
  stats_.count_dropped(guard.dropped);
  set_frame_rate(settings.stream_fps);
  hold(frames, start, guard, now);
  for (const std::chrono::microseconds age : guard.ages) {
    // Lateness the playout delay absorbs costs the user nothing.
    governor_.note(std::max(age - guard_.playout_delay(), std::chrono::microseconds::zero()), receiver_busy_, now);
  }
  const std::uint32_t bitrate_before = governor_.current_kbps();
  const std::optional<std::uint32_t> bitrate = governor_.decide(now);
  VideoBatchResult result = present_due(settings, now, guard.request_keyframe);
  result.request_keyframe = result.request_keyframe || guard.request_keyframe;
  if (bitrate) {
    result.set_bitrate_kbps = bitrate;
    result.status_detail = bitrate_change_text(*bitrate, *bitrate < bitrate_before, governor_.lowered());
    log::get("quillonex_desktop")->info("{}", *result.status_detail);
  }
  if (guard.slide && !bitrate) {
    result.status_detail = slow_network_text(received_kbps_, sent_kbps_);
    log::get("quillonex_desktop")->debug("{}", *result.status_detail);
  }
  busy_time_ += Clock::now() - busy_from;
  return result;
}

VideoBatchResult VideoPath::release_due(const VideoOutputSettings& settings, Clock::time_point now) {
  if (!decoder_ || held_.empty() || held_.front().due > now) return {};
  const Clock::time_point busy_from = Clock::now();
  VideoBatchResult result = present_due(settings, now, false);
  busy_time_ += Clock::now() - busy_from;
  return result;
}

std::optional<VideoPath::Clock::time_point> VideoPath::next_due() const {
  if (held_.empty()) return std::nullopt;
  return held_.front().due;
}

// The frames the guard lets through join the held ones, in order: each
// picture due when a punctual one would be shown (its capture plus the
// reference delay plus the playout delay), never before the frame ahead of
// it; configuration frames with the frame ahead. Parameter sets of frames
// that are not decoded still reach the decoder, in their turn.
void VideoPath::hold(std::span<const StreamFrame> frames, std::size_t start, const LatencyGuard::Decision& guard,
                     Clock::time_point now) {
  const auto hold_one = [&](const StreamFrame& frame, bool decode, bool may_show) {
    Clock::time_point due = now;
    if (decode && may_show && !guard.slide && !is_codec_config(frame.flags)) {
      if (const auto age = guard_.age_ms(frame.timestamp_us, now)) {
        const auto held_for = guard_.playout_delay() - std::chrono::duration_cast<std::chrono::microseconds>(
                                                           std::chrono::duration<float, std::milli>(*age));
        if (held_for > Clock::duration::zero()) due += held_for;
      }
    }
    enqueue(frame, due, decode, may_show);
  };
  for (std::size_t index = start; index < frames.size(); ++index) {
    const bool decode = index >= guard.start && index < guard.end;
    if (!decode && !is_codec_config(frames[index].flags)) continue;
    hold_one(frames[index], decode, index >= guard.show_from);
  }
}

// Frames wait in order: none is due before the one ahead of it.
void VideoPath::enqueue(const StreamFrame& frame, Clock::time_point due, bool decode, bool may_show) {
  if (!held_.empty()) due = std::max(due, held_.back().due);
  held_.push_back({frame, due, decode, may_show});
}

// Decodes the held frames that are due, presents the newest picture of them
// and publishes it (with the statistics when a window is complete).
VideoBatchResult VideoPath::present_due(const VideoOutputSettings& settings, Clock::time_point now,
                                        bool keyframe_requested) {
  std::vector<StreamFrame> due;
  std::vector<bool> may_show;
  while (!held_.empty() && held_.front().due <= now) {
    HeldFrame& front = held_.front();
    if (front.decode) {
      due.push_back(std::move(front.frame));
      may_show.push_back(front.may_show);
    } else {
      feed_configuration(std::span<const StreamFrame>(&front.frame, 1));
    }
    held_.pop_front();
  }
  // Nobody watches: decode to keep the decoder's state, but hold no picture memory.
  if (!settings.output_wanted()) {
    decoder_->empty_pool();
    output_.release_memory();
  }
  std::optional<BatchPicture> picture = decode_from(due, may_show, settings, now);
  const bool recover = decoding_wants_keyframe(keyframe_requested, now);
  VideoBatchResult result = publish(std::move(picture), settings, now);
  result.request_keyframe = recover;
  return result;
}

std::string slow_network_text(std::uint32_t arriving_kbps, std::uint32_t sent_kbps) {
  return "The network is slower than the phone's stream (" + std::to_string(arriving_kbps) + " kbps arriving, " +
         std::to_string(sent_kbps) + " sent)";
}

std::string bitrate_change_text(std::uint32_t kbps, bool down, bool below_ceiling) {
  const std::string figure = std::to_string(kbps) + " kbps";
  if (!below_ceiling) return "Bitrate back to " + figure;
  return (down ? "Bitrate lowered to " : "Bitrate raised to ") + figure + ": slow network";
}

// A decoder that failed, or one that has just taken over, can only start
// again from a key frame; waiting for the phone's next one could take
// seconds, so one is asked for — not more than once a second, however many
// payloads fail in between (the latency guard's requests count too).
bool VideoPath::decoding_wants_keyframe(bool guard_requested, Clock::time_point now) {
  if (guard_requested) last_keyframe_request_ = now;
  if (!decode_failure_) return false;
  if (last_keyframe_request_ && now - *last_keyframe_request_ < kDecodeFailureRequestInterval) return false;
  log::get("quillonex_desktop")->info("decoding failed ({}); asking the phone for a key frame", *decode_failure_);
  decode_failure_.reset();
  last_keyframe_request_ = now;
  return true;
}

// ---- decoding --------------------------------------------------------------------------

// Counts every frame for the statistics and returns where decoding starts.
// Stale pictures before the start are skipped; their parameter sets still
// go to the decoder.
std::size_t VideoPath::count_and_skip_stale(std::span<const StreamFrame> frames) {
  std::vector<BatchFrameKind> kinds;
  kinds.reserve(frames.size());
  for (const StreamFrame& frame : frames) {
    stats_.count_received(frame.payload_length(), is_codec_config(frame.flags), frame.timestamp_us);
    kinds.push_back({is_keyframe(frame.flags), is_codec_config(frame.flags)});
  }
  const std::size_t start = batch_start_point(kinds);
  // Their parameter sets go to the decoder in their turn, after what is held.
  for (const StreamFrame& frame : frames.first(start)) {
    if (is_codec_config(frame.flags)) enqueue(frame, Clock::time_point{}, false, false);
  }
  return start;
}

// Parameter sets of frames that are not decoded still reach the decoder.
void VideoPath::feed_configuration(std::span<const StreamFrame> frames) {
  for (const StreamFrame& frame : frames) {
    if (is_codec_config(frame.flags)) (void)decode_one(frame, true, false);
  }
}

std::optional<DecodedPicture> VideoPath::decode_one(const StreamFrame& frame, bool codec_config, bool render) {
  const std::uint32_t switches = decoder_->decoder_switches();
  const Clock::time_point started = Clock::now();
  DecodeResult decoded = decoder_->decode_picture(video_codec_from_flags(frame.flags), frame.payload, codec_config,
                                                  render);
  if (!codec_config) stats_.count_decode(Clock::now() - started);
  // A decoder that failed and was replaced counts as one failure even when
  // its successor took the payload.
  const bool switched = decoder_->decoder_switches() != switches;
  if (decoded && !switched) return std::move(*decoded);
  stats_.count_decode_error();
  decode_failure_ = decoded ? std::string("the decoder failed and was replaced") : std::move(decoded.error().text);
  log::get("quillonex_desktop")->debug("decoding failed: {}", *decode_failure_);
  if (!decoded) return std::nullopt;
  return std::move(*decoded);
}

std::optional<VideoPath::BatchPicture> VideoPath::decode_from(std::span<const StreamFrame> frames,
                                                              const std::vector<bool>& may_show,
                                                              const VideoOutputSettings& settings,
                                                              Clock::time_point now) {
  const bool output_wanted = settings.output_wanted();
  std::vector<PacedFrame> paced;
  paced.reserve(frames.size());
  const auto since_start = std::chrono::duration_cast<std::chrono::microseconds>(now - session_clock_origin_);
  for (std::size_t index = 0; index < frames.size(); ++index) {
    const StreamFrame& frame = frames[index];
    const bool config = is_codec_config(frame.flags);
    const bool marked = !config && pacer_.mark(pacing_time_ns(frame.timestamp_us, since_start));
    paced.push_back({config, marked && may_show[index]});
  }
  std::vector<bool> requests = picture_requests(paced, output_wanted);
  std::vector<bool> presented = output_wanted ? requests : std::vector<bool>(paced.size());
  if (!output_wanted) {
    // Nobody watches: the pacing alone says what counts as presented.
    for (std::size_t index = 0; index < paced.size(); ++index) presented[index] = paced[index].marked;
  }
  admit_newest(presented, now);
  for (std::size_t index = 0; index < requests.size(); ++index) requests[index] = requests[index] && presented[index];

  std::optional<BatchPicture> latest;
  for (std::size_t index = 0; index < frames.size(); ++index) {
    const StreamFrame& frame = frames[index];
    auto picture = decode_one(frame, paced[index].codec_config, requests[index]);
    const bool shown = output_wanted ? (requests[index] && picture.has_value()) : presented[index];
    if (requests[index] && picture) latest = BatchPicture{std::move(*picture), frame.timestamp_us};
    if (shown) {
      stats_.count_presented(now);
      shown_timestamp_us_ = frame.timestamp_us;
      ++frame_sequence_;
    }
  }
  return latest;
}

// Keeps of the pictures to present the newest ones the presentation gate admits now.
void VideoPath::admit_newest(std::vector<bool>& presented, Clock::time_point now) {
  const auto wanted = static_cast<std::uint32_t>(std::count(presented.begin(), presented.end(), true));
  if (wanted == 0) return;
  std::uint32_t refused = wanted - gate_.admit(wanted, now);
  for (std::size_t index = 0; index < presented.size() && refused > 0; ++index) {
    if (!presented[index]) continue;
    presented[index] = false;
    --refused;
  }
}

// ---- publishing ------------------------------------------------------------------------

std::optional<StreamStatistics> VideoPath::statistics_at(Clock::time_point now) {
  std::optional<StreamStatistics> statistics = stats_.compute(now);
  if (!statistics) return statistics;
  // The receiver is busy when its batches took most of the window's time.
  const Clock::duration window = now - statistics_window_start_;
  receiver_busy_ = window > Clock::duration::zero() && busy_time_ * 4 > window * 3;
  busy_time_ = {};
  statistics_window_start_ = now;
  received_kbps_ = statistics->bitrate_kbps;
  sent_kbps_ = statistics->sent_kbps.value_or(received_kbps_);
  governor_.note_rates(received_kbps_, statistics->sent_kbps.value_or(0));
  statistics->picture_age_ms = guard_.age_ms(shown_timestamp_us_, now);
  if (governor_.lowered()) statistics->bitrate_lowered_to_kbps = governor_.current_kbps();
  return statistics;
}

VideoBatchResult VideoPath::publish(std::optional<BatchPicture> picture, const VideoOutputSettings& settings,
                                    Clock::time_point now) {
  VideoBatchResult result;
  result.statistics = statistics_at(now);
  if (!picture) {
    output_.no_picture(settings);
    result.empty_preview_slot = !settings.preview_wanted;
    if (result.statistics) {
      result.virtual_camera_active = settings.virtual_camera_output && output_.available();
      result.repaint = settings.preview_wanted;
    }
    return result;
  }

  const DecodedPicture& decoded = picture->picture;
  OutputPicture output{decoded.width(), decoded.height(), std::nullopt, nullptr};
  if (const DecodedFrame* rgba = decoded.rgba()) {
    output.rgba = RgbaView{rgba->pixels, rgba->width, rgba->height};
  } else {
    output.write_rgba = [&decoded](std::uint8_t* destination) { decoded.write_rgba(destination); };
  }
  PresentResult presented = output_.present(output, settings, picture->timestamp_us);
  result.preview = std::move(presented.preview);
  result.empty_preview_slot = !result.preview && !settings.preview_wanted;
  if (!decoded.decoder_label().empty()) result.decoder_label = decoded.decoder_label();
  result.frame_sequence = frame_sequence_;
  result.virtual_camera_active = presented.published;
  result.repaint = settings.preview_wanted;
  return result;  // the decoded picture goes back to the pool here, before the session takes its lock
}

}  // namespace quillonex::desktop
