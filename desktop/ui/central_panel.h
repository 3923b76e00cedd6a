// The central panel: the picture area (idle picture with the "No Signal"
// card, the live picture with its overlays and tap to focus, or "Show
// Preview"), the notice pill, and the toolbar strip along the bottom; and
// the live texture behind it, fed from the session's preview slot.
//
// Owns the live and idle textures (freed through the host), the last
// preview uploaded and the snapshotter that saves it. Member of DesktopApp,
// main thread only.
#pragma once

#include <cstdint>
#include <optional>

#include <imgui.h>

#include "desktop/publish/preview.h"
#include "desktop/publish/snapshot.h"
#include "desktop/ui/panel.h"
#include "desktop/ui/toolbar.h"
#include "desktop/view/geometry.h"

namespace quillonex::desktop::ui {

class CentralPanel : Panel {
 public:
  // Makes the idle picture's texture (once: the idle screen then costs one
  // textured rectangle a frame).
  explicit CentralPanel(const PanelContext& context);
  ~CentralPanel();
  CentralPanel(const CentralPanel&) = delete;
  CentralPanel& operator=(const CentralPanel&) = delete;

  // Takes a new preview picture into the live texture; nothing while
  // minimized, the texture dropped while the preview is off or no session
  // is connected. Every frame, before the panels draw.
  void upload(bool minimized);
  void draw(const SessionView& session);
  // Drops the live texture, the last preview and the snapshotter's memory.
  void release_memory();
  // The Snapshot button's operation: the published picture (else the last
  // preview uploaded) saved as a JPEG; the outcome becomes the notice.
  void save_snapshot();

  bool has_live_texture() const { return live_texture_ != ImTextureID{}; }
  bool has_idle_texture() const { return idle_texture_ != ImTextureID{}; }
  std::uint64_t last_shown_sequence() const { return last_shown_sequence_; }
  // Uploads since the last call, for the frame loop's report.
  std::uint32_t take_upload_count() { return std::exchange(uploads_since_report_, 0); }

 private:
  void release_live_texture();
  void count_upload();
  void measure_preview_rate();
  void draw_picture_area(const SessionView& session, const desktop::view::Rect& area);
  void draw_live_picture(const SessionView& session, const desktop::view::Rect& area);
  void draw_notice(const desktop::view::Rect& area);

  Toolbar toolbar_;
  ImTextureID live_texture_{};
  int live_width_ = 0;
  int live_height_ = 0;
  ImTextureID idle_texture_{};
  // The last preview picture uploaded: the snapshot's picture when the
  // shared section holds none (virtual camera output off). Dropped with the
  // live texture.
  std::optional<desktop::PreviewPicture> last_preview_;
  desktop::Snapshotter snapshotter_;
  std::uint64_t last_shown_sequence_ = 0;
  std::optional<std::uint64_t> empty_slot_sequence_;  // the sequence whose empty slot was retried
  std::uint32_t preview_frame_count_ = 0;
  Clock::time_point preview_rate_window_start_ = Clock::now();
  std::uint32_t uploads_since_report_ = 0;
};

}  // namespace quillonex::desktop::ui
