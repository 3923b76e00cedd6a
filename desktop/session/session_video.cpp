// The session's side of a video batch: it reads what the window and the
// camera state want once, hands the batch to the video path and writes the
// result into SessionState in one locked update.
#include "desktop/session/session_video.h"

#include <utility>

#include "desktop/session/session_task.h"

namespace quillonex::desktop {

void apply_video_result(VideoBatchResult& result, SessionState& state, std::optional<PreviewPicture>& preview_slot) {
  if (result.decoder_label) state.decoder_label = std::string(*result.decoder_label);
  if (result.preview) {
    preview_slot = std::move(result.preview);
    result.preview.reset();
  } else if (result.empty_preview_slot) {
    preview_slot.reset();
  }
  if (result.frame_sequence) state.frame_sequence = *result.frame_sequence;
  if (result.virtual_camera_active) state.virtual_camera_active = *result.virtual_camera_active;
  if (result.statistics) state.statistics = *result.statistics;
  if (result.status_detail) state.status_detail = *result.status_detail;
}

VideoOutputSettings SessionTask::read_output_settings() {
  VideoOutputSettings settings;
  state_->with_lock([&](SessionState& state) {
    settings.rotation_deg = state.camera_state.rotation_deg;
    settings.mirror_horizontal = state.camera_state.mirror_horizontal;
    settings.mirror_vertical = state.camera_state.mirror_vertical;
    settings.stream_fps = state.camera_state.fps;
  });
  settings.preview_wanted = cells_->preview_enabled.load() && !cells_->window_minimized.load();
  settings.virtual_camera_output = cells_->virtual_camera_output.load();
  return settings;
}

void SessionTask::push_video_batch() { apply_video(video_->push_batch(pending_video_, read_output_settings(), Clock::now())); }

void SessionTask::release_video() { apply_video(video_->release_due(read_output_settings(), Clock::now())); }

void SessionTask::apply_video(VideoBatchResult result) {
  // The loop wakes when the next held picture is due.
  if (sources_) sources_->wake_at(video_->next_due());
  // Queued behind the window's commands, so it is numbered and sent like them.
  if (result.request_keyframe && sources_ && sources_->commands_open()) {
    (void)queue_command(*commands_, CameraCommand{RequestKeyframe{}});
  }
  if (result.set_bitrate_kbps) governed_bitrate_ = result.set_bitrate_kbps;
  if (!result.changes_state()) return;
  // A stopped session writes nothing: the window has reset the record and owns it again.
  const bool written = state_->with_lock_and_preview([&](SessionState& state, std::optional<PreviewPicture>& preview) {
    if (stopped()) return false;
    apply_video_result(result, state, preview);
    return true;
  });
  if (written && result.repaint) repaint();
}

void SessionTask::refresh_statistics(Clock::time_point now) {
  const std::optional<StreamStatistics> statistics = video_->statistics_at(now);
  if (!statistics) return;
  bool changed = false;
  write_state([&](SessionState& state) {
    changed = state.statistics != *statistics;
    state.statistics = *statistics;
  });
  if (changed) repaint();
}

}  // namespace quillonex::desktop
