/*
 * Feeds the phone's sound to PipeWire from a PcmQueue. create announces a single fixed format and
 * connects the stream; after that PipeWire calls on_process once per cycle, which fills one buffer
 * from the queue and hands it back. The node starts no cycles of its own, unlike the camera node.
 */
#include "desktop/pipewire/microphone_node.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <span>

#include <spa/param/audio/format-utils.h>
#include <spa/pod/builder.h>

namespace quillonex::desktop::pipewire {

const pw_stream_events MicrophoneNode::kEvents = [] {
  pw_stream_events events{};
  events.version = PW_VERSION_STREAM_EVENTS;
  events.process = [](void* self) { static_cast<MicrophoneNode*>(self)->on_process(); };
  return events;
}();

Result<std::unique_ptr<MicrophoneNode>, std::string> MicrophoneNode::create(pw_core* core, PcmQueue& queue, const std::string& name,
                                                                           const std::string& description) {
  // An early return below destroys the node, and its destructor accepts a stream that was never
  // made.
  std::unique_ptr<MicrophoneNode> node(new MicrophoneNode(queue));
  pw_properties* properties =
      pw_properties_new(PW_KEY_MEDIA_TYPE, "Audio", PW_KEY_MEDIA_CATEGORY, "Capture", PW_KEY_MEDIA_ROLE,
                        "Communication", PW_KEY_MEDIA_CLASS, "Audio/Source", PW_KEY_NODE_NAME, name.c_str(),
                        PW_KEY_NODE_DESCRIPTION, description.c_str(), nullptr);
  node->stream_ = pw_stream_new(core, description.c_str(), properties);  // takes the properties
  if (node->stream_ == nullptr) return unexpected(std::string("cannot create the microphone stream: ") + std::strerror(errno));
  pw_stream_add_listener(node->stream_, &node->listener_, &kEvents, node.get());

  // The only format offered, so on_process can rely on interleaved left and right 16-bit samples
  // without listening for a format change.
  spa_audio_info_raw info{};
  info.format = SPA_AUDIO_FORMAT_S16_LE;
  info.rate = kRate;
  info.channels = kChannels;
  info.position[0] = SPA_AUDIO_CHANNEL_FL;
  info.position[1] = SPA_AUDIO_CHANNEL_FR;
  std::uint8_t storage[1024];
  spa_pod_builder builder = SPA_POD_BUILDER_INIT(storage, sizeof storage);
  const spa_pod* params[1] = {spa_format_audio_raw_build(&builder, SPA_PARAM_EnumFormat, &info)};
  // RT_PROCESS runs on_process on the realtime data thread, so work added there must not block for
  // long.
  const int connected = pw_stream_connect(
      node->stream_, PW_DIRECTION_OUTPUT, PW_ID_ANY,
      static_cast<pw_stream_flags>(PW_STREAM_FLAG_MAP_BUFFERS | PW_STREAM_FLAG_RT_PROCESS), params, 1);
  if (connected < 0) return unexpected(std::string("cannot connect the microphone stream: ") + std::strerror(-connected));
  return node;
}

MicrophoneNode::~MicrophoneNode() {
  if (stream_ == nullptr) return;
  // Removed before the stream goes, so no callback reaches a node being destroyed.
  spa_hook_remove(&listener_);
  pw_stream_destroy(stream_);
}

void MicrophoneNode::on_process() {
  pw_buffer* buffer = pw_stream_dequeue_buffer(stream_);
  if (buffer == nullptr) return;
  spa_data& data = buffer->buffer->datas[0];
  // Nothing to write to, but the buffer still has to go back to the stream.
  if (data.data == nullptr) {
    pw_stream_queue_buffer(stream_, buffer);
    return;
  }
  constexpr std::uint32_t kFrameBytes = kChannels * sizeof(std::int16_t);
  // As many whole frames as fit, cut to what the cycle asks for; a request of 0 means no wish was
  // given. A block of 8192 bytes holds 2048 frames of 4 bytes; with 1024 requested, 1024 frames or
  // 4096 bytes are sent.
  std::uint64_t frames = data.maxsize / kFrameBytes;
  if (buffer->requested != 0) frames = std::min<std::uint64_t>(frames, buffer->requested);
  // The span counts samples, not frames, hence the factor kChannels.
  queue_.take(std::span(static_cast<std::int16_t*>(data.data), frames * kChannels), PcmQueue::Clock::now());
  data.chunk->offset = 0;
  data.chunk->stride = kFrameBytes;
  data.chunk->size = static_cast<std::uint32_t>(frames * kFrameBytes);
  pw_stream_queue_buffer(stream_, buffer);
}

}  // namespace quillonex::desktop::pipewire
