// The heart of the receive path: a batch of video frames becomes at most one
// picture (start point, pacing, picture requests, decode), which is then
// published to the shared frame section and reduced into the preview.
#include <algorithm>

#include "desktop/publish/orient.h"
#include "desktop/publish/preview.h"
#include "desktop/session/session_task.h"
#include "protocol/media_payload.h"
#include "shared/shared_frame.h"

namespace quillonex::desktop {

SessionTask::BatchSettings SessionTask::read_batch_settings() {
  BatchSettings settings;
  std::uint32_t requested_fps = effective_fps_;
  state_->with_lock([&](SessionState& state) {
    settings.rotation_deg = state.camera_state.rotation_deg;
    settings.mirror_horizontal = state.camera_state.mirror_horizontal;
    settings.mirror_vertical = state.camera_state.mirror_vertical;
    requested_fps = state.camera_state.fps;
  });
  if (const std::uint32_t rate = effective_frame_rate(requested_fps); rate != effective_fps_) {
    effective_fps_ = rate;
    pacer_.configure(rate);
  }
  settings.preview_wanted = cells_->preview_enabled.load() && !cells_->window_minimized.load();
  settings.output_wanted = settings.preview_wanted || cells_->virtual_camera_output.load();
  return settings;
}

std::optional<SessionTask::BatchPicture> SessionTask::process_pending_video(BatchSettings& settings) {
  std::vector<BatchFrameKind> kinds;
  kinds.reserve(pending_video_.size());
  for (const StreamFrame& frame : pending_video_) {
    stats_->count_received(frame.payload_length(), is_codec_config(frame.flags));
    kinds.push_back({is_keyframe(frame.flags), is_codec_config(frame.flags)});
  }
  const std::size_t start = batch_start_point(kinds);

  // Stale pictures before the start are skipped; their parameter sets still count.
  for (std::size_t index = 0; index < start; ++index) {
    const StreamFrame& frame = pending_video_[index];
    if (is_codec_config(frame.flags)) {
      (void)decoder_->decode(video_codec_from_flags(frame.flags), frame.payload, true, false);
    }
  }

  settings = read_batch_settings();
  // Nobody watches: decode to keep the decoder's state, but hold no picture memory.
  if (!settings.output_wanted) {
    decoder_->empty_pool();
    orient_scratch_ = {};
  }

  std::vector<PacedFrame> paced;
  paced.reserve(pending_video_.size() - start);
  const auto since_start = std::chrono::duration_cast<std::chrono::microseconds>(Clock::now() - session_clock_origin_);
  for (std::size_t index = start; index < pending_video_.size(); ++index) {
    const StreamFrame& frame = pending_video_[index];
    const bool config = is_codec_config(frame.flags);
    paced.push_back({config, !config && pacer_.mark(pacing_time_ns(frame.timestamp_us, since_start))});
  }
  const std::vector<bool> requests = picture_requests(paced, settings.output_wanted);

  std::optional<BatchPicture> latest;
  for (std::size_t offset = 0; offset < paced.size(); ++offset) {
    const StreamFrame& frame = pending_video_[start + offset];
    auto picture = decoder_->decode(video_codec_from_flags(frame.flags), frame.payload, paced[offset].codec_config,
                                    requests[offset]);
    const bool presented = settings.output_wanted ? (requests[offset] && picture.has_value())
                                                  : (paced[offset].marked && !paced[offset].codec_config);
    if (requests[offset] && picture) latest = BatchPicture{std::move(*picture), frame.timestamp_us};
    if (presented) {
      stats_->count_presented();
      ++frame_sequence_;
    }
  }
  return latest;
}

// ---- publishing ----------------------------------------------------------------------

void SessionTask::publish_batch(std::optional<BatchPicture> picture, const BatchSettings& settings) {
  const auto statistics = stats_->compute(Clock::now());
  const bool cell_on = cells_->virtual_camera_output.load();
  const bool publisher_available = publisher_->available();

  if (picture) {
    bool virtual_camera_active = false;
    std::optional<PreviewPicture> preview;
    if (cell_on) {
      preview = publish_picture(*picture, settings, virtual_camera_active);
    } else {
      if (publisher_available) publisher_->clear();
      if (settings.preview_wanted) preview = preview_of_unpublished(*picture, settings);
    }
    if (preview && preview->pixels.empty()) preview.reset();
    const std::string_view label = picture->frame.decoder_label;
    picture.reset();  // the decoded picture goes back to the pool before the lock
    if (stopped()) return;
    write_state([&](SessionState& state) {
      if (!label.empty()) state.decoder_label = std::string(label);
      if (preview) {
        state.latest_frame = std::move(*preview);
      } else if (!settings.preview_wanted) {
        state.latest_frame.reset();
      }
      state.frame_sequence = frame_sequence_;
      state.virtual_camera_active = virtual_camera_active;
      if (statistics) state.statistics = *statistics;
    });
    if (settings.preview_wanted) repaint();
    return;
  }

  if (!cell_on && publisher_available) publisher_->clear();
  if (!settings.preview_wanted) write_state([](SessionState& state) { state.latest_frame.reset(); });
  if (statistics) {
    write_state([&](SessionState& state) {
      state.statistics = *statistics;
      state.virtual_camera_active = cell_on && publisher_available;
    });
    if (settings.preview_wanted) repaint();
  }
}

// Virtual camera output on: the picture goes into the section and the
// preview is reduced from the published slot, already oriented.
std::optional<PreviewPicture> SessionTask::publish_picture(const BatchPicture& picture, const BatchSettings& settings,
                                                           bool& virtual_camera_active) {
  const DecodedFrame& frame = picture.frame;
  const PictureSize output = oriented_size(frame.width, frame.height, settings.rotation_deg % 360);
  const bool fits = shared_frame::picture_fits(output.width, output.height) &&
                    std::uint64_t{frame.width} * frame.height <= shared_frame::kMaxPixels;
  if (!fits) return std::nullopt;  // too large for the section: neither published nor previewed
  if (!publisher_->available()) {
    // Without a section the virtual camera is off, but the window still shows the stream.
    if (!settings.preview_wanted) return std::nullopt;
    return preview_of_unpublished(picture, settings);
  }
  const RgbaView source{frame.pixels, frame.width, frame.height};
  if (!publisher_->publish(source, settings.rotation_deg % 360, settings.mirror_horizontal, settings.mirror_vertical,
                           effective_fps_, picture.timestamp_us)) {
    return std::nullopt;
  }
  virtual_camera_active = true;
  if (!settings.preview_wanted) return std::nullopt;
  const auto published = publisher_->published_picture();
  if (!published) return std::nullopt;
  return reduce_for_preview(*published);
}

// Virtual camera output off (or no section): orient the picture itself, then reduce.
PreviewPicture SessionTask::preview_of_unpublished(const BatchPicture& picture, const BatchSettings& settings) {
  const DecodedFrame& frame = picture.frame;
  const std::uint16_t rotation = settings.rotation_deg % 360;
  const bool upright = quarter_turns(rotation) == 0 && !settings.mirror_horizontal && !settings.mirror_vertical;
  if (upright) return reduce_for_preview({frame.pixels, frame.width, frame.height});
  orient_scratch_.resize(std::size_t{frame.width} * frame.height * 4);
  if (!orient(frame.pixels, frame.width, frame.height, rotation, settings.mirror_horizontal, settings.mirror_vertical,
              orient_scratch_)) {
    return {};
  }
  const PictureSize size = oriented_size(frame.width, frame.height, rotation);
  return reduce_for_preview({orient_scratch_, size.width, size.height});
}

}  // namespace quillonex::desktop
