#include "desktop/audio/audio_output.h"

#include <SDL2/SDL.h>

#include <algorithm>
#include <cmath>

#include "platform/log.h"

namespace quillonex::desktop {

// ---- SampleRing ----------------------------------------------------------

SampleRing::SampleRing(std::size_t capacity) : storage_(std::max<std::size_t>(capacity, 1)) {}

void SampleRing::push_back(float sample) {
  if (size_ == storage_.size()) grow();
  std::size_t tail = head_ + size_;
  if (tail >= storage_.size()) tail -= storage_.size();
  storage_[tail] = sample;
  ++size_;
}

float SampleRing::pop_front() {
  const float sample = storage_[head_];
  drop_oldest(1);
  return sample;
}

void SampleRing::drop_oldest(std::size_t count) {
  count = std::min(count, size_);
  head_ = (head_ + count) % storage_.size();
  size_ -= count;
}

void SampleRing::clear() {
  head_ = 0;
  size_ = 0;
}

void SampleRing::grow() {
  std::vector<float> larger(storage_.size() * 2);
  for (std::size_t i = 0; i < size_; ++i) larger[i] = storage_[(head_ + i) % storage_.size()];
  storage_ = std::move(larger);
  head_ = 0;
}

// ---- Device selection ----------------------------------------------------

namespace {

auto logger() { return log::get("quillonex_desktop"); }

std::string sdl_error() { return SDL_GetError(); }

void playback_callback(void* userdata, Uint8* stream, int length) {
  auto* output = static_cast<AudioOutput*>(userdata);
  const std::span<float> samples(reinterpret_cast<float*>(stream), static_cast<std::size_t>(length) / sizeof(float));
  output->fill(samples, output->stream_channels());
}

}  // namespace

struct AudioOutput::DeviceChoice {
  std::string open_name;        // empty: SDL's default device
  std::string remembered_name;  // what device_name() reports once open
  SDL_AudioSpec configuration{};  // rate and channels are 0 when the driver does not say
};

AudioOutput::AudioOutput() : queue_(kQueueRoom) {
  audio_ready_ = SDL_InitSubSystem(SDL_INIT_AUDIO) == 0;
  if (!audio_ready_) logger()->warn("Audio output unavailable: {}", sdl_error());
}

AudioOutput::~AudioOutput() {
  close_stream();
  if (audio_ready_) SDL_QuitSubSystem(SDL_INIT_AUDIO);
}

std::vector<std::string> AudioOutput::list_devices() {
  std::vector<std::string> names{std::string(kDefaultOutputName)};
  const int count = audio_ready_ ? SDL_GetNumAudioDevices(0) : -1;
  for (int index = 0; index < count; ++index) {
    const char* name = SDL_GetAudioDeviceName(index, 0);
    if (name == nullptr) continue;
    if (std::find(names.begin(), names.end(), name) == names.end()) names.emplace_back(name);
  }
  devices_ = names;
  return names;
}

Result<AudioOutput::DeviceChoice, std::string> AudioOutput::choose_device(std::string_view device_name) const {
  DeviceChoice choice;
  if (device_name.empty() || device_name == kDefaultOutputName) {
    if (!audio_ready_) return unexpected(std::string("No default audio output device"));
    choice.remembered_name = kDefaultOutputName;
    char* default_name = nullptr;
    if (SDL_GetDefaultAudioInfo(&default_name, &choice.configuration, 0) == 0) {
      if (default_name != nullptr) choice.remembered_name = default_name;
      SDL_free(default_name);
    } else if (SDL_GetNumAudioDevices(0) <= 0) {
      // The driver cannot name its default device and lists none either.
      return unexpected(std::string("No default audio output device"));
    }
    return choice;
  }

  if (!audio_ready_) return unexpected(sdl_error());
  const int count = SDL_GetNumAudioDevices(0);
  if (count < 0) return unexpected(sdl_error());
  for (int index = 0; index < count; ++index) {
    const char* name = SDL_GetAudioDeviceName(index, 0);
    if (name == nullptr || device_name != name) continue;
    if (SDL_GetAudioDeviceSpec(index, 0, &choice.configuration) != 0) {
      return unexpected("Failed to query the output configuration: " + sdl_error());
    }
    choice.open_name = name;
    choice.remembered_name = name;
    return choice;
  }
  return unexpected("Audio device '" + std::string(device_name) + "' not found");
}

// ---- Stream lifetime -----------------------------------------------------

std::uint16_t callback_frames(std::uint32_t rate) {
  std::uint32_t frames = 64;
  while (frames < rate / 100 && frames < 8192) frames *= 2;
  return static_cast<std::uint16_t>(frames);
}

Status<std::string> AudioOutput::start(std::string_view device_name) {
  close_stream();
  auto choice = choose_device(device_name);
  if (!choice) return unexpected(std::move(choice).error());

  // 32-bit float in the device's own rate and channel count; where the driver
  // does not report them, SDL picks the device's and says which it took.
  SDL_AudioSpec desired{};
  desired.freq = choice->configuration.freq > 0 ? choice->configuration.freq : 48'000;
  desired.format = AUDIO_F32SYS;
  desired.channels = choice->configuration.channels > 0 ? choice->configuration.channels : 2;
  // About 10 ms per callback, the system mixers' usual period. SDL's own
  // default (46 ms rounded up to a power of two: 85 ms at 48 kHz) would take
  // more per callback than the queue is kept at (the test camera keeps
  // about 60 ms) and play silence in every callback.
  desired.samples = callback_frames(static_cast<std::uint32_t>(desired.freq));
  desired.callback = playback_callback;
  desired.userdata = this;
  SDL_AudioSpec obtained{};
  const SDL_AudioDeviceID id =
      SDL_OpenAudioDevice(choice->open_name.empty() ? nullptr : choice->open_name.c_str(), 0, &desired, &obtained,
                          SDL_AUDIO_ALLOW_FREQUENCY_CHANGE | SDL_AUDIO_ALLOW_CHANNELS_CHANGE);
  if (id == 0) return unexpected("Failed to build the output stream: " + sdl_error());

  output_rate_.store(std::max<std::uint32_t>(static_cast<std::uint32_t>(std::max(obtained.freq, 0)), kMinimumRate),
                     std::memory_order_relaxed);
  stream_channels_.store(std::max<int>(obtained.channels, 1), std::memory_order_relaxed);
  device_id_ = id;
  SDL_PauseAudioDevice(id, 0);
  if (SDL_GetAudioDeviceStatus(id) != SDL_AUDIO_PLAYING) {
    std::string error = "Failed to start playback: " + sdl_error();
    close_stream();
    return unexpected(std::move(error));
  }
  device_name_ = choice->remembered_name;
  logger()->info("Audio output: {} ({} Hz, {} channels)", device_name_, obtained.freq, int(obtained.channels));
  return Ok{};
}

void AudioOutput::ensure_started() {
  if (stream_open()) return;
  // No device: playback stays silent, and the log says why.
  if (auto started = start(device_name_); !started) logger()->warn("Audio output unavailable: {}", started.error());
}

void AudioOutput::stop() {
  close_stream();
  std::lock_guard lock(queue_lock_);
  queue_.clear();
  level_.store(0.0f, std::memory_order_relaxed);
}

void AudioOutput::close_stream() {
  if (device_id_ == 0) return;
  SDL_CloseAudioDevice(device_id_);  // returns once the callback has finished
  device_id_ = 0;
  stream_channels_.store(0, std::memory_order_relaxed);
}

void AudioOutput::notice_device_removed(std::uint32_t device_id) {
  if (device_id_ == 0 || device_id != device_id_) return;
  logger()->warn("Audio stream error: {}", "the output device was removed");
}

// ---- Samples -------------------------------------------------------------

void AudioOutput::push(std::span<const std::uint8_t> payload, bool stereo) {
  const std::size_t sample_count = payload.size() / 2;  // an odd last byte is ignored
  if (sample_count == 0) return;
  std::lock_guard lock(queue_lock_);
  if (queue_.size() > kQueueRoom) queue_.drop_oldest(queue_.size() - kTrimmedLength);
  double sum_of_squares = 0.0;
  for (std::size_t i = 0; i < sample_count; ++i) {
    const auto sample = static_cast<std::int16_t>(payload[2 * i] | (payload[2 * i + 1] << 8));
    const float value = static_cast<float>(sample) / 32'768.0f;
    queue_.push_back(value);
    if (!stereo) queue_.push_back(value);
    sum_of_squares += double{value} * value;
  }
  const double rms = std::sqrt(sum_of_squares / static_cast<double>(sample_count));
  const double previous = level_.load(std::memory_order_relaxed);
  level_.store(static_cast<float>(0.35 * std::min(rms, 1.0) + 0.65 * previous), std::memory_order_relaxed);
}

void AudioOutput::fill(std::span<float> out, int channels) {
  const bool is_muted = muted();
  const float playback_gain = gain();
  const std::size_t frame_width = static_cast<std::size_t>(std::max(channels, 1));
  const std::size_t frames = out.size() / frame_width;
  std::fill(out.begin() + static_cast<std::ptrdiff_t>(frames * frame_width), out.end(), 0.0f);

  std::lock_guard lock(queue_lock_);
  for (std::size_t frame = 0; frame < frames; ++frame) {
    float left = 0.0f;
    float right = 0.0f;
    if (queue_.size() >= 2) {
      left = queue_.pop_front();
      right = queue_.pop_front();
    } else if (queue_.size() == 1) {
      left = right = queue_.pop_front();
    }
    float* samples = out.data() + frame * frame_width;
    // Muted output still consumes, so unmuting does not replay stale audio.
    samples[0] = is_muted ? 0.0f : std::clamp(left * playback_gain, -1.0f, 1.0f);
    if (frame_width >= 2) samples[1] = is_muted ? 0.0f : std::clamp(right * playback_gain, -1.0f, 1.0f);
    for (std::size_t extra = 2; extra < frame_width; ++extra) samples[extra] = 0.0f;
  }
}

std::size_t AudioOutput::queued_samples() const {
  std::lock_guard lock(queue_lock_);
  return queue_.size();
}

}  // namespace quillonex::desktop
