/*
 * Serves pictures to a camera client, one buffer per graph cycle. The client's choice of format
 * arrives in on_format, which records it here and in the link and answers with the buffers it
 * needs. From then on deliver triggers cycles while the stream runs, and on_process fills each one
 * from the handoff or, when nothing live is there and the idle picture is due, from idle_. The
 * link brings in the offer, the picture count and the idle flag, and carries out the streaming
 * flag and the agreed format.
 */
#include "desktop/pipewire/camera_node.h"

#include <cerrno>
#include <chrono>
#include <cstring>
#include <utility>
#include <vector>

#include <libyuv.h>
#include <spa/buffer/meta.h>
#include <spa/param/video/format-utils.h>
#include <spa/pod/builder.h>

#include "camera/pixel_convert.h"
#include "desktop/pipewire/offered_formats.h"
#include "platform/log.h"

namespace quillonex::desktop::pipewire {

// Callbacks left unset stay null and are not called. `self` is the node pointer handed to
// pw_stream_add_listener.
const pw_stream_events CameraNode::kEvents = [] {
  pw_stream_events events{};
  events.version = PW_VERSION_STREAM_EVENTS;
  events.state_changed = [](void* self, pw_stream_state, pw_stream_state state, const char*) {
    auto* node = static_cast<CameraNode*>(self);
    // Any state other than streaming clears the flag, so a paused or failed stream gets no more
    // cycles from deliver. The flag is stored before changed_ runs, so the callback sees the new
    // value.
    node->link_.streaming.store(state == PW_STREAM_STATE_STREAMING);
    node->changed_();
  };
  events.param_changed = [](void* self, std::uint32_t id, const spa_pod* param) {
    if (id == SPA_PARAM_Format) static_cast<CameraNode*>(self)->on_format(param);
  };
  events.process = [](void* self) { static_cast<CameraNode*>(self)->on_process(); };
  return events;
}();

Result<std::unique_ptr<CameraNode>, std::string> CameraNode::create(pw_core* core, CameraLink& link,
                                                                   const std::string& name,
                                                                   const std::string& description,
                                                                   std::function<void()> changed) {
  // From here the node owns whatever is created, so an early return cleans up through the
  // destructor. `changed` must hold a callable: state_changed calls it without a check.
  std::unique_ptr<CameraNode> node(new CameraNode(link, std::move(changed)));
  pw_properties* properties = pw_properties_new(
      PW_KEY_MEDIA_TYPE, "Video", PW_KEY_MEDIA_CATEGORY, "Capture", PW_KEY_MEDIA_ROLE, "Camera", PW_KEY_MEDIA_CLASS,
      "Video/Source", PW_KEY_NODE_NAME, name.c_str(), PW_KEY_NODE_DESCRIPTION, description.c_str(), nullptr);
  node->stream_ = pw_stream_new(core, description.c_str(), properties);  // takes the properties
  if (node->stream_ == nullptr) return unexpected(std::string("cannot create the camera stream: ") + std::strerror(errno));
  // Added before the stream connects, so that no state or format event is missed. PipeWire keeps
  // this raw node address, which stays the same when the unique_ptr is moved out.
  pw_stream_add_listener(node->stream_, &node->listener_, &kEvents, node.get());

  node->announced_ = link.offered();
  // The pods in `params` point into this storage, so it has to live until pw_stream_connect
  // returns.
  std::uint8_t storage[2048];
  spa_pod_builder builder = SPA_POD_BUILDER_INIT(storage, sizeof storage);
  std::vector<const spa_pod*> params = offered_format_params(builder, node->announced_);
  // DRIVER lets the node start cycles itself with pw_stream_trigger_process; MAP_BUFFERS gives
  // on_process a pointer it can write through. Without RT_PROCESS the process callback stays off
  // the realtime data thread, so it may allocate and use negotiated_ without a lock.
  const int connected = pw_stream_connect(
      node->stream_, PW_DIRECTION_OUTPUT, PW_ID_ANY,
      static_cast<pw_stream_flags>(PW_STREAM_FLAG_DRIVER | PW_STREAM_FLAG_MAP_BUFFERS), params.data(),
      static_cast<std::uint32_t>(params.size()));
  if (connected < 0) return unexpected(std::string("cannot connect the camera stream: ") + std::strerror(-connected));
  return node;
}

CameraNode::~CameraNode() {
  // The link outlives the node, so it is reset even when no stream was made; its readers would
  // otherwise go on seeing a client.
  link_.streaming.store(false);
  link_.set_negotiated(std::nullopt);
  if (stream_ == nullptr) return;
  spa_hook_remove(&listener_);  // no callback reaches a node being destroyed
  pw_stream_destroy(stream_);
}

pw_stream_state CameraNode::state() const { return pw_stream_get_state(stream_, nullptr); }

void CameraNode::follow_offer() {
  const OfferedVideo offered = link_.offered();
  if (offered == announced_) return;
  announce(offered);
}

// A new size or rate: every format is offered again at it, which makes the
// client agree on a format anew (its buffers follow).
void CameraNode::announce(const OfferedVideo& offered) {
  // Remembered so that follow_offer does nothing until the offer changes again.
  announced_ = offered;
  std::uint8_t storage[2048];
  spa_pod_builder builder = SPA_POD_BUILDER_INIT(storage, sizeof storage);
  std::vector<const spa_pod*> params = offered_format_params(builder, offered);
  pw_stream_update_params(stream_, params.data(), static_cast<std::uint32_t>(params.size()));
}

void CameraNode::on_format(const spa_pod* format) {
  // Forgotten first: a null format (the client let go of it), one that does not parse or one that
  // was never offered then leaves the node with no format, and on_process sends nothing.
  negotiated_.reset();
  spa_video_info_raw info{};
  if (format != nullptr && spa_format_video_raw_parse(format, &info) >= 0) {
    if (const auto picture_format = picture_format_of(info.format)) {
      negotiated_ = NegotiatedVideo{*picture_format, {info.size.width, info.size.height}, info.framerate.num,
                                    info.framerate.denom};
    }
  }
  link_.set_negotiated(negotiated_);
  idle_.bytes.clear();
  if (!negotiated_) return;
  idle_pacer_.set_rate(negotiated_->rate());
  log::get("quillonex_desktop::pipewire")
      ->info("a client reads the camera as {} {}x{} at {}/{}", format_name(negotiated_->format),
             negotiated_->size.width, negotiated_->size.height, negotiated_->rate_num, negotiated_->rate_den);

  // The buffers are sized for exactly one picture in the agreed layout. There is one block because
  // on_process writes the whole picture into datas[0], and the data types are a bit mask of the
  // two kinds of memory accepted.
  const PictureLayout layout = layout_of(negotiated_->format, negotiated_->size.width, negotiated_->size.height);
  std::uint8_t storage[1024];
  spa_pod_builder builder = SPA_POD_BUILDER_INIT(storage, sizeof storage);
  const spa_pod* params[2];
  params[0] = static_cast<const spa_pod*>(spa_pod_builder_add_object(
      &builder, SPA_TYPE_OBJECT_ParamBuffers, SPA_PARAM_Buffers, SPA_PARAM_BUFFERS_buffers,
      SPA_POD_CHOICE_RANGE_Int(4, 2, 8), SPA_PARAM_BUFFERS_blocks, SPA_POD_Int(1), SPA_PARAM_BUFFERS_size,
      SPA_POD_Int(static_cast<int>(layout.bytes)), SPA_PARAM_BUFFERS_stride, SPA_POD_Int(static_cast<int>(layout.stride)),
      SPA_PARAM_BUFFERS_dataType, SPA_POD_CHOICE_FLAGS_Int((1 << SPA_DATA_MemPtr) | (1 << SPA_DATA_MemFd))));
  // The header carries the publication time (monotonic ns) and a sequence.
  params[1] = static_cast<const spa_pod*>(spa_pod_builder_add_object(
      &builder, SPA_TYPE_OBJECT_ParamMeta, SPA_PARAM_Meta, SPA_PARAM_META_type, SPA_POD_Id(SPA_META_Header),
      SPA_PARAM_META_size, SPA_POD_Int(static_cast<int>(sizeof(spa_meta_header)))));
  // Completes the negotiation: the buffers are set up from these answers.
  pw_stream_update_params(stream_, params, 2);
}

void CameraNode::deliver() {
  if (negotiated_ && link_.streaming.load()) pw_stream_trigger_process(stream_);
}

void CameraNode::deliver_idle() {
  // Only decides whether a cycle runs. on_process takes the handoff first and asks idle_due again,
  // so a live picture that arrived meanwhile wins over the idle one.
  if (idle_due(camera::LiveWatch::Clock::now())) deliver();
}

// Seen here at every tick (kIdleRate), so a stop is noticed within a tick of
// the bound; a new picture wakes the thread and is delivered without a look.
bool CameraNode::idle_due(camera::LiveWatch::Clock::time_point now) {
  // Observed before the staleness test, so a count that moved since the last look restarts the
  // wait. Relaxed order is enough: only the change of the number matters here, and the picture
  // itself comes through the handoff's lock.
  publications_.observe(link_.published.load(std::memory_order_relaxed), now);
  return link_.idle.load() || publications_.is_stale(now);
}

void CameraNode::on_process() {
  if (!negotiated_) return;
  const FormattedPicture* picture = link_.handoff.take();
  // A picture converted before the client agreed on its current format is
  // skipped; the next one is converted for it.
  if (picture != nullptr && (picture->format != negotiated_->format ||
                             PictureSize{picture->width, picture->height} != negotiated_->size)) {
    picture = nullptr;
  }
  const auto now = RatePacer::Clock::now();
  // admit comes last so that the pacer is asked only when an idle picture would really go out.
  // With ticks at 10 a second and a client that agreed on 5/1, about every second tick passes.
  if (picture == nullptr && idle_due(now) && idle_pacer_.admit(now)) picture = &idle_picture(*negotiated_);
  if (picture == nullptr) return;

  pw_buffer* buffer = pw_stream_dequeue_buffer(stream_);
  if (buffer == nullptr) return;  // the client still holds every buffer: this picture is skipped
  spa_buffer* spa = buffer->buffer;
  spa_data& data = spa->datas[0];
  const PictureLayout layout = layout_of(picture->format, picture->width, picture->height);
  // The size check keeps the copy below inside the block. A dequeued buffer has to be queued again
  // on every path, or the stream would run out of its few buffers.
  if (data.data == nullptr || data.maxsize < layout.bytes) {
    pw_stream_queue_buffer(stream_, buffer);
    return;
  }
  std::memcpy(data.data, picture->bytes.data(), layout.bytes);
  // The chunk tells the client which bytes of the block are valid; buffers are reused, so it is
  // written anew for each picture.
  data.chunk->offset = 0;
  data.chunk->size = static_cast<std::uint32_t>(layout.bytes);
  data.chunk->stride = static_cast<std::int32_t>(layout.stride);
  data.chunk->flags = 0;
  // Null when the buffers carry no header; the picture then goes out without time or sequence.
  if (auto* header = static_cast<spa_meta_header*>(spa_buffer_find_meta_data(spa, SPA_META_Header, sizeof(spa_meta_header)))) {
    header->flags = 0;
    header->offset = 0;
    // An idle picture is stamped when it goes out, a live one when it was published.
    const auto stamp = picture == &idle_ ? std::chrono::steady_clock::now() : picture->published;
    // steady_clock is the monotonic clock on Linux. idle_.published would not do for idle
    // pictures: it is the time the bars were drawn, and every repeat would carry the same pts.
    header->pts = std::chrono::duration_cast<std::chrono::nanoseconds>(stamp.time_since_epoch()).count();
    header->dts_offset = 0;
    // Starts at 1 and counts pictures sent, so one skipped for want of a buffer leaves no gap.
    header->seq = ++sequence_;
  }
  pw_stream_queue_buffer(stream_, buffer);
}

// The placeholder bars the virtual camera shows, drawn once per format and
// size (as B,G,R,x rows), made RGBA and converted like a live picture.
const FormattedPicture& CameraNode::idle_picture(const NegotiatedVideo& negotiated) {
  // Empty bytes mean not drawn yet; on_format clears them at each negotiation.
  if (!idle_.bytes.empty() && idle_.format == negotiated.format &&
      PictureSize{idle_.width, idle_.height} == negotiated.size) {
    return idle_;
  }
  const std::uint32_t width = negotiated.size.width;
  const std::uint32_t height = negotiated.size.height;
  // Widened before multiplying, so the product is not cut to 32 bits. 1280x720 takes 3,686,400
  // bytes.
  std::vector<std::uint8_t> bgrx(std::size_t{width} * height * 4);
  camera::draw_placeholder({bgrx, width, height, 32, false});
  std::vector<std::uint8_t> rgba(bgrx.size());
  // libyuv names formats by little-endian word: its ARGB is B,G,R,A in memory and its ABGR is
  // R,G,B,A, so this swaps red and blue.
  libyuv::ARGBToABGR(bgrx.data(), static_cast<int>(width * 4), rgba.data(), static_cast<int>(width * 4),
                     static_cast<int>(width), static_cast<int>(height));
  idle_.format = negotiated.format;
  idle_.width = width;
  idle_.height = height;
  idle_.published = std::chrono::steady_clock::now();
  // Sized before the conversion, which writes into the existing bytes.
  idle_.bytes.resize(layout_of(negotiated.format, width, height).bytes);
  convert_rgba({rgba, width, height}, negotiated.format, idle_.bytes);
  return idle_;
}

}  // namespace quillonex::desktop::pipewire
