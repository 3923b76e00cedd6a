#include "desktop/pipewire/pipewire_camera.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <ctime>

#include "platform/log.h"

namespace quillonex::desktop::pipewire {
namespace {

auto logger() { return log::get("quillonex_desktop::pipewire"); }

}  // namespace

const pw_core_events PipeWireCamera::kCoreEvents = [] {
  pw_core_events events{};
  events.version = PW_VERSION_CORE_EVENTS;
  events.error = [](void* self, std::uint32_t id, int, int result, const char* message) {
    if (id != PW_ID_CORE) return;  // a node's own error shows in its stream state
    auto* camera = static_cast<PipeWireCamera*>(self);
    camera->set_status(SystemCameraStatus::State::kUnavailable,
                       std::string("PipeWire connection lost: ") + (message ? message : std::strerror(-result)));
    // The core is torn down outside its own callback.
    camera->core_failed_.store(true);
    camera->wake();
  };
  events.done = [](void* self, std::uint32_t id, int seq) {
    auto* camera = static_cast<PipeWireCamera*>(self);
    if (id == PW_ID_CORE && camera->registry_ != nullptr && seq == camera->listing_sync_) camera->on_graph_listed();
  };
  return events;
}();

const pw_registry_events PipeWireCamera::kRegistryEvents = [] {
  pw_registry_events events{};
  events.version = PW_VERSION_REGISTRY_EVENTS;
  events.global = [](void* self, std::uint32_t, std::uint32_t, const char* type, std::uint32_t, const spa_dict* props) {
    if (props == nullptr || std::strcmp(type, PW_TYPE_INTERFACE_Node) != 0) return;
    if (const char* name = spa_dict_lookup(props, PW_KEY_NODE_NAME)) {
      static_cast<PipeWireCamera*>(self)->taken_names_.insert(name);
    }
  };
  return events;
}();

Result<std::unique_ptr<PipeWireCamera>, std::string> PipeWireCamera::start(std::function<void()> status_changed) {
  pw_init(nullptr, nullptr);
  std::unique_ptr<PipeWireCamera> camera(new PipeWireCamera());
  camera->status_changed_ = std::move(status_changed);
  camera->loop_ = pw_thread_loop_new("harbinova-pw", nullptr);
  if (camera->loop_ == nullptr) return unexpected(std::string("cannot create the PipeWire thread: ") + std::strerror(errno));
  pw_loop* loop = pw_thread_loop_get_loop(camera->loop_);
  camera->context_ = pw_context_new(loop, nullptr, 0);
  if (camera->context_ == nullptr) return unexpected(std::string("cannot create the PipeWire context: ") + std::strerror(errno));
  camera->wake_event_ = pw_loop_add_event(
      loop, [](void* self, std::uint64_t) { static_cast<PipeWireCamera*>(self)->on_wake(); }, camera.get());
  camera->idle_timer_ = pw_loop_add_timer(
      loop, [](void* self, std::uint64_t) { static_cast<PipeWireCamera*>(self)->on_idle_tick(); }, camera.get());
  if (pw_thread_loop_start(camera->loop_) < 0) return unexpected(std::string("cannot start the PipeWire thread"));
  camera->set_status(SystemCameraStatus::State::kOff, "PipeWire camera off");
  return camera;
}

PipeWireCamera::~PipeWireCamera() {
  if (loop_ == nullptr) return;
  pw_thread_loop_stop(loop_);  // joins the thread: what follows runs alone
  camera_.reset();
  microphone_.reset();
  disconnect();
  pw_loop* loop = pw_thread_loop_get_loop(loop_);
  if (wake_event_ != nullptr) pw_loop_destroy_source(loop, wake_event_);
  if (idle_timer_ != nullptr) pw_loop_destroy_source(loop, idle_timer_);
  if (context_ != nullptr) pw_context_destroy(context_);
  pw_thread_loop_destroy(loop_);
  pw_deinit();
}

// ---- the callers' side -------------------------------------------------------

void PipeWireCamera::wake() { pw_loop_signal_event(pw_thread_loop_get_loop(loop_), wake_event_); }

void PipeWireCamera::set_enabled(bool enabled) {
  if (wanted_.exchange(enabled) != enabled) wake();
}

void PipeWireCamera::picture(const RgbaView& picture, std::uint32_t fps, std::uint64_t) {
  if (!wanted_.load(std::memory_order_relaxed)) return;
  const auto published = std::chrono::steady_clock::now();
  link_.published.fetch_add(1, std::memory_order_relaxed);
  link_.idle.store(false);
  const OfferedVideo offered{{picture.width, picture.height}, std::clamp<std::uint32_t>(fps, 1, 120)};
  if (offered != link_.offered()) {
    link_.offer(offered);
    wake();  // renegotiates
  }
  if (!link_.streaming.load()) return;  // nobody reads: nothing to convert
  const auto negotiated = link_.negotiated();
  // The client may still be agreeing on a new size.
  if (!negotiated || negotiated->size != frame_size(negotiated->format, offered.size)) return;
  pacer_.set_rate(negotiated->rate());
  if (!pacer_.admit(published)) return;  // beyond the client's rate: not even converted
  if (link_.handoff.put(picture, negotiated->format, published)) wake();
}

void PipeWireCamera::cleared() {
  if (!link_.idle.exchange(true)) wake();
}

void PipeWireCamera::offer_audio(std::span<const std::uint8_t> pcm, bool stereo) {
  if (wanted_.load(std::memory_order_relaxed)) pcm_.push(pcm, stereo, PcmQueue::Clock::now());
}

SystemCameraStatus PipeWireCamera::status() const {
  std::lock_guard lock(status_mutex_);
  return status_;
}

void PipeWireCamera::set_status(SystemCameraStatus::State state, std::string text) {
  {
    std::lock_guard lock(status_mutex_);
    if (status_.state == state && status_.text == text) return;
    if (state == SystemCameraStatus::State::kUnavailable) logger()->warn("{}", text);
    status_ = {state, std::move(text)};
  }
  status_changed_();
}

// ---- the PipeWire thread -----------------------------------------------------

void PipeWireCamera::on_wake() {
  if (core_failed_.exchange(false)) {
    camera_.reset();
    microphone_.reset();
    disconnect();
  }
  const bool wanted = wanted_.load();
  if (wanted && !switched_on_) switch_on();
  if (!wanted && switched_on_) switch_off();
  if (camera_) {
    camera_->follow_offer();
    camera_->deliver();
  }
}

void PipeWireCamera::on_idle_tick() {
  if (camera_) camera_->deliver_idle();
}

void PipeWireCamera::switch_on() {
  switched_on_ = true;
  set_status(SystemCameraStatus::State::kStarting, "PipeWire camera starting");
  core_ = pw_context_connect(context_, nullptr, 0);
  if (core_ == nullptr) {
    set_status(SystemCameraStatus::State::kUnavailable,
               std::string("PipeWire camera unavailable: cannot connect to the PipeWire daemon (") + std::strerror(errno) +
                   ")");
    return;
  }
  pw_core_add_listener(core_, &core_listener_, &kCoreEvents, this);
  // The nodes come once the graph's names are known (on_graph_listed).
  taken_names_.clear();
  registry_ = pw_core_get_registry(core_, PW_VERSION_REGISTRY, 0);
  if (registry_ == nullptr) {
    create_nodes(node_names(1));
    return;
  }
  pw_registry_add_listener(registry_, &registry_listener_, &kRegistryEvents, this);
  listing_sync_ = pw_core_sync(core_, PW_ID_CORE, 0);
}

// Every node of the graph has been announced: the first free names are ours.
void PipeWireCamera::on_graph_listed() {
  stop_listing();
  create_nodes(node_names(free_instance(taken_names_)));
}

void PipeWireCamera::create_nodes(const NodeNames& names) {
  names_ = names;
  auto camera = CameraNode::create(core_, link_, names.camera_name, names.camera_description,
                                   [this] { note_stream_state(); });
  auto microphone = MicrophoneNode::create(core_, pcm_, names.microphone_name, names.microphone_description);
  if (!camera || !microphone) {
    set_status(SystemCameraStatus::State::kUnavailable,
               "PipeWire camera unavailable: " + (!camera ? camera.error() : microphone.error()));
    camera_.reset();
    microphone_.reset();
    return;
  }
  camera_ = std::move(camera).value();
  microphone_ = std::move(microphone).value();
  pcm_.clear();
  // Idle pictures go out at kIdleRate while the receiver publishes nothing.
  timespec first{0, 1'000'000};
  timespec interval{0, 1'000'000'000L / CameraNode::kIdleRate};
  pw_loop_update_timer(pw_thread_loop_get_loop(loop_), idle_timer_, &first, &interval, false);
  logger()->info("PipeWire camera \"{}\" ({}) and microphone \"{}\" published", names.camera_description,
                 names.camera_name, names.microphone_description);
}

void PipeWireCamera::switch_off() {
  switched_on_ = false;
  timespec never{0, 0};
  pw_loop_update_timer(pw_thread_loop_get_loop(loop_), idle_timer_, &never, &never, false);
  const bool had_nodes = camera_ != nullptr;
  camera_.reset();
  microphone_.reset();
  disconnect();
  pcm_.clear();
  if (had_nodes) logger()->info("PipeWire camera and microphone removed");
  set_status(SystemCameraStatus::State::kOff, "PipeWire camera off");
}

void PipeWireCamera::stop_listing() {
  if (registry_ == nullptr) return;
  spa_hook_remove(&registry_listener_);
  pw_proxy_destroy(reinterpret_cast<pw_proxy*>(registry_));
  registry_ = nullptr;
}

// The nodes must be gone first: they live on the core.
void PipeWireCamera::disconnect() {
  stop_listing();
  if (core_ == nullptr) return;
  spa_hook_remove(&core_listener_);
  pw_core_disconnect(core_);
  core_ = nullptr;
}

void PipeWireCamera::note_stream_state() {
  if (!camera_) return;
  switch (camera_->state()) {
    case PW_STREAM_STATE_ERROR:
      set_status(SystemCameraStatus::State::kUnavailable, "PipeWire camera unavailable: the node failed");
      break;
    case PW_STREAM_STATE_UNCONNECTED:
    case PW_STREAM_STATE_CONNECTING:
      set_status(SystemCameraStatus::State::kStarting, "PipeWire camera starting");
      break;
    case PW_STREAM_STATE_PAUSED:
      set_status(SystemCameraStatus::State::kReady, "PipeWire camera \"" + names_.camera_description + "\" ready");
      break;
    case PW_STREAM_STATE_STREAMING:
      set_status(SystemCameraStatus::State::kStreaming,
                 "PipeWire camera \"" + names_.camera_description + "\" in use");
      break;
  }
}

}  // namespace quillonex::desktop::pipewire
