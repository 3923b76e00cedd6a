// MicrophoneNode: the Audio/Source node "Harbinova Microphone" that programs
// record from as a microphone: 48 kHz, two channels, signed 16-bit. Each
// graph cycle takes what the PcmQueue holds and fills the rest with
// silence, so the node delivers silence while the phone's microphone is off
// or no phone is connected. The phone's samples are taken at the node's
// rate as they come (phones stream 48 kHz; nothing resamples them, as for
// the local playback); a one-channel phone is heard on both channels.
//
// Lives on the PipeWire thread: created and destroyed there with the thread
// loop locked; its process callback runs on PipeWire's data thread (the
// queue's lock is the only thing it shares). Destroying it removes the node.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include <pipewire/pipewire.h>

#include "base/result.h"
#include "desktop/pipewire/pcm_queue.h"

namespace quillonex::desktop::pipewire {

// The first receiver's names (node_names.h gives the others').
inline constexpr char kMicrophoneNodeName[] = "harbinova-microphone";
inline constexpr char kMicrophoneDescription[] = "Harbinova Microphone";

class MicrophoneNode {
 public:
  static constexpr std::uint32_t kRate = 48'000;
  static constexpr std::uint32_t kChannels = 2;

  static Result<std::unique_ptr<MicrophoneNode>, std::string> create(pw_core* core, PcmQueue& queue,
                                                                     const std::string& name,
                                                                     const std::string& description);
  MicrophoneNode(const MicrophoneNode&) = delete;
  MicrophoneNode& operator=(const MicrophoneNode&) = delete;
  ~MicrophoneNode();

 private:
  explicit MicrophoneNode(PcmQueue& queue) : queue_(queue) {}
  void on_process();
  static const pw_stream_events kEvents;

  PcmQueue& queue_;
  pw_stream* stream_ = nullptr;
  spa_hook listener_{};
};

}  // namespace quillonex::desktop::pipewire
