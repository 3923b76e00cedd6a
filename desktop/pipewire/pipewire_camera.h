// PipeWireCamera: the Linux system camera and microphone — the nodes
// "Harbinova" (Video/Source, role Camera) and "Harbinova Microphone"
// (Audio/Source) in the user's PipeWire graph, where browsers, OBS and video
// call programs find cameras and microphones without any kernel module.
//
// It owns one PipeWire thread loop. The publishing task, the task receiving
// audio and the window only store into atomics and the handoff buffers and
// wake that thread (an event write), so no caller ever waits for PipeWire.
// The thread connects to the daemon when the output is switched on and
// disconnects (the nodes disappear) when it is switched off; without a
// daemon it logs one line, reports "unavailable" and everything else runs on.
// A daemon that goes away while connected leaves it unavailable (the nodes
// are dropped) until the output is switched off and on again. On connecting
// it first lists the graph's nodes and takes the first names no other
// receiver uses (node_names.h).
//
// Pictures are converted on the publishing task into the format a client
// agreed to, and only as many as its rate takes (nothing is converted while
// no client reads the camera), then copied once into the client's buffer
// on the PipeWire thread. Pictures that stop without cleared() (a session
// reconnecting) give way to the idle picture after the bound the other
// cameras keep (CameraNode); picture() only counts them for that.
//
// Owned by the application for its whole life; the destructor stops the
// thread and removes the nodes.
#pragma once

#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <set>
#include <string>

#include <pipewire/pipewire.h>

#include "base/result.h"
#include "desktop/pipewire/camera_link.h"
#include "desktop/pipewire/camera_node.h"
#include "desktop/pipewire/microphone_node.h"
#include "desktop/pipewire/node_names.h"
#include "desktop/pipewire/pcm_queue.h"
#include "desktop/pipewire/rate_pacer.h"
#include "desktop/publish/system_camera.h"

namespace quillonex::desktop::pipewire {

class PipeWireCamera final : public SystemCamera {
 public:
  // Starts the PipeWire thread (switched off: no daemon contact yet);
  // `status_changed` is called on that thread whenever status() changes.
  static Result<std::unique_ptr<PipeWireCamera>, std::string> start(std::function<void()> status_changed = [] {});
  PipeWireCamera(const PipeWireCamera&) = delete;
  PipeWireCamera& operator=(const PipeWireCamera&) = delete;
  ~PipeWireCamera() override;

  void set_enabled(bool enabled) override;
  void picture(const RgbaView& oriented, std::uint32_t fps, std::uint64_t timestamp_us) override;
  void cleared() override;
  void offer_audio(std::span<const std::uint8_t> pcm, bool stereo) override;
  SystemCameraStatus status() const override;

 private:
  PipeWireCamera() = default;
  void wake();
  // ---- the PipeWire thread
  void on_wake();
  void on_idle_tick();
  void switch_on();
  void on_graph_listed();
  void create_nodes(const NodeNames& names);
  void switch_off();
  void stop_listing();
  void disconnect();
  void note_stream_state();
  void set_status(SystemCameraStatus::State state, std::string text);
  static const pw_core_events kCoreEvents;
  static const pw_registry_events kRegistryEvents;

  pw_thread_loop* loop_ = nullptr;
  spa_source* wake_event_ = nullptr;
  spa_source* idle_timer_ = nullptr;
  pw_context* context_ = nullptr;
  pw_core* core_ = nullptr;  // while switched on and connected
  spa_hook core_listener_{};
  pw_registry* registry_ = nullptr;  // while the graph's node names are being listed
  spa_hook registry_listener_{};
  int listing_sync_ = -1;            // the core sync that ends the listing
  std::set<std::string> taken_names_;
  NodeNames names_ = node_names(1);  // the names of the nodes while they exist
  std::unique_ptr<CameraNode> camera_;
  std::unique_ptr<MicrophoneNode> microphone_;
  bool switched_on_ = false;         // PipeWire thread: the setting last acted on
  std::atomic<bool> core_failed_{false};

  // ---- the publishing task
  RatePacer pacer_;

  // ---- shared with the callers
  std::atomic<bool> wanted_{false};
  CameraLink link_;
  PcmQueue pcm_;
  mutable std::mutex status_mutex_;
  SystemCameraStatus status_;
  std::function<void()> status_changed_;
};

}  // namespace quillonex::desktop::pipewire
