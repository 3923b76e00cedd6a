// AudioOutput: local playback of the phone's microphone (and the test
// camera's sound) on an SDL audio device, tuned for low latency: received
// 16-bit PCM is queued as interleaved stereo floats, the device's callback
// drains the queue, and a queue that grows past 100 ms at 48 kHz is cut back
// to its newest 25 ms. An empty queue, a missing device or a device that
// went away all simply play (or produce) silence.
//
// One per application, created at start-up and living until exit. Threads:
// - the front end's thread calls list_devices, start, ensure_started, stop
//   and notice_device_removed (the headless tool from its main thread; the
//   window's audio panel, being built, will serialise them with its own lock);
// - the session task (and the test camera, once built) calls push;
// - SDL's audio thread runs the playback callback (fill);
// - mute, gain, level and output rate are lock-free cells any thread may use.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"

namespace quillonex::desktop {

inline constexpr std::string_view kDefaultOutputName = "Default Output";

// A first-in first-out queue of samples in one fixed ring. It grows only when
// a push overfills it (never while draining), so the playback callback
// neither allocates nor frees. Not locked: AudioOutput guards it.
class SampleRing {
 public:
  explicit SampleRing(std::size_t capacity);
  std::size_t size() const { return size_; }
  void push_back(float sample);
  float pop_front();  // the queue must not be empty
  void drop_oldest(std::size_t count);
  void clear();

 private:
  void grow();

  std::vector<float> storage_;
  std::size_t head_ = 0;
  std::size_t size_ = 0;
};

// Frames per playback callback asked of the device at `rate`: the power of
// two (64..8192) nearest above 10 ms.
std::uint16_t callback_frames(std::uint32_t rate);

class AudioOutput {
 public:
  static constexpr std::size_t kQueueRoom = 9'600;    // samples; the trim threshold
  static constexpr std::size_t kTrimmedLength = 2'400;  // samples kept by a trim
  static constexpr std::uint32_t kMinimumRate = 8'000;

  AudioOutput();
  ~AudioOutput();
  AudioOutput(const AudioOutput&) = delete;
  AudioOutput& operator=(const AudioOutput&) = delete;

  // "Default Output", then every output device SDL names, without repeats.
  // Also kept as devices().
  std::vector<std::string> list_devices();
  const std::vector<std::string>& devices() const { return devices_; }

  // Opens `device_name` (empty or "Default Output": the default device),
  // replacing any open stream. Error texts: "No default audio output
  // device", "Audio device '<name>' not found", or one naming the failed step.
  Status<std::string> start(std::string_view device_name);
  // Starts the current device unless a stream is open; errors are dropped.
  void ensure_started();
  // Closes the stream, empties the queue and zeroes the level.
  void stop();
  // SDL reported (SDL_AUDIODEVICEREMOVED, output side) that device `device_id`
  // went away. Logs a warning if it is ours; the stream stays open and SDL
  // keeps calling back, so playback goes on silently.
  void notice_device_removed(std::uint32_t device_id);

  // Queues one frame of signed 16-bit little-endian samples; mono samples are
  // queued twice (L = R).
  void push(std::span<const std::uint8_t> payload, bool stereo);
  // The playback callback's work: fills `out`, interleaved with `channels`
  // samples per frame, from the queue.
  void fill(std::span<float> out, int channels);

  void set_muted(bool muted) { muted_.store(muted, std::memory_order_relaxed); }
  bool muted() const { return muted_.load(std::memory_order_relaxed); }
  void set_gain(float gain) { gain_.store(gain, std::memory_order_relaxed); }
  float gain() const { return gain_.load(std::memory_order_relaxed); }
  // Smoothed input level 0..1 for the meter.
  float level() const { return level_.load(std::memory_order_relaxed); }
  // Sample rate of the open device (at least 8,000); 48,000 before any.
  std::uint32_t output_rate() const { return output_rate_.load(std::memory_order_relaxed); }

  const std::string& device_name() const { return device_name_; }
  bool stream_open() const { return device_id_ != 0; }
  // SDL's id of the open stream (0: none), as SDL_AUDIODEVICEREMOVED names it.
  std::uint32_t stream_device_id() const { return device_id_; }
  int stream_channels() const { return stream_channels_.load(std::memory_order_relaxed); }
  std::size_t queued_samples() const;

 private:
  struct DeviceChoice;
  Result<DeviceChoice, std::string> choose_device(std::string_view device_name) const;
  void close_stream();

  bool audio_ready_ = false;  // SDL's audio subsystem came up
  std::uint32_t device_id_ = 0;
  std::string device_name_{kDefaultOutputName};
  std::vector<std::string> devices_;

  mutable std::mutex queue_lock_;
  SampleRing queue_;  // guarded by queue_lock_

  std::atomic<bool> muted_{false};
  std::atomic<float> gain_{1.0f};
  std::atomic<float> level_{0.0f};
  std::atomic<std::uint32_t> output_rate_{48'000};
  std::atomic<int> stream_channels_{0};
};

}  // namespace quillonex::desktop
