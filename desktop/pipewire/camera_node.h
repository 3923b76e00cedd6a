// CameraNode: the Video/Source node "Harbinova" (media.role Camera) that
// programs open as a camera. It drives its own graph cycles: one cycle per
// picture the receiver publishes, and, while the receiver is idle, the idle
// picture (the virtual camera's placeholder bars) at kIdleRate, so that a
// program keeping the camera open between phone sessions goes on receiving
// pictures and does not take the camera for broken.
//
// Pictures may also stop without the receiver going idle (a session that
// reconnects keeps its outputs open and publishes nothing meanwhile). The
// client then keeps the last picture, as no cycle runs, for
// camera::LiveWatch::kStaleAfter, the bound the other cameras keep, and
// receives the idle picture at kIdleRate after that; the next picture
// published is delivered at once and ends the idle pictures. The node tells
// by watching CameraLink::published move, so the publishing side only counts.
//
// Offers BGRx, RGBx, I420 and NV12 at the offered picture size and rate
// (offered_formats.h; a new size or rate renegotiates) and keeps to the
// rate the client agreed on: idle pictures here, live ones where they are
// converted (PipeWireCamera). Lives on the PipeWire
// thread only: created, driven and destroyed there with the thread loop
// locked (callbacks run there too). Destroying it removes the node.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include <pipewire/pipewire.h>

#include "base/result.h"
#include "camera/live_watch.h"
#include "desktop/pipewire/camera_link.h"
#include "desktop/pipewire/rate_pacer.h"

namespace quillonex::desktop::pipewire {

// The first receiver's names (node_names.h gives the others').
inline constexpr char kCameraNodeName[] = "harbinova-camera";
inline constexpr char kCameraDescription[] = "Harbinova";

class CameraNode {
 public:
  static constexpr std::uint32_t kIdleRate = 10;  // idle pictures per second

  // `changed` is called (on the PipeWire thread) when the stream's state changes.
  static Result<std::unique_ptr<CameraNode>, std::string> create(pw_core* core, CameraLink& link,
                                                                 const std::string& name,
                                                                 const std::string& description,
                                                                 std::function<void()> changed);
  CameraNode(const CameraNode&) = delete;
  CameraNode& operator=(const CameraNode&) = delete;
  ~CameraNode();

  // Renegotiates when the offered size or rate is not the one announced.
  void follow_offer();
  // Runs one cycle when a client streams: the newest picture, or the idle
  // picture while it is due.
  void deliver();
  // The idle timer's tick: runs a cycle when the idle picture is due.
  void deliver_idle();
  pw_stream_state state() const;

 private:
  CameraNode(CameraLink& link, std::function<void()> changed) : link_(link), changed_(std::move(changed)) {}
  void announce(const OfferedVideo& offered);
  void on_format(const spa_pod* format);
  void on_process();
  // The receiver is idle, or has published nothing for LiveWatch::kStaleAfter.
  bool idle_due(camera::LiveWatch::Clock::time_point now);
  const FormattedPicture& idle_picture(const NegotiatedVideo& negotiated);
  static const pw_stream_events kEvents;

  CameraLink& link_;
  std::function<void()> changed_;
  pw_stream* stream_ = nullptr;
  spa_hook listener_{};
  OfferedVideo announced_;
  std::optional<NegotiatedVideo> negotiated_;
  FormattedPicture idle_;  // the idle picture in the negotiated format; empty until needed
  RatePacer idle_pacer_;   // idle pictures within the negotiated rate too
  camera::LiveWatch publications_;  // CameraLink::published as last seen, and since when
  std::uint64_t sequence_ = 0;
};

}  // namespace quillonex::desktop::pipewire
