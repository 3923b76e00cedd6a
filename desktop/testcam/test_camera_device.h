// The test camera as a device: its synthetic capabilities (four lenses),
// its own camera state and how each camera command changes it, and the
// timing rules of its frame and music steps. Pure functions on plain values;
// the task (desktop/session/test_camera_task.h) owns the state.
#pragma once

#include <chrono>
#include <cstdint>

#include "protocol/camera_command.h"
#include "protocol/capabilities.h"

namespace quillonex::desktop {

inline constexpr char kTestCameraName[] = "Harbinova Test Camera";
inline constexpr char kTestCameraPath[] = "TEST CAMERA";
inline constexpr char kTestCameraDecoder[] = "Test Camera (Raw RGBA)";
inline constexpr char kTestCameraPreviewDecoder[] = "Test Camera";
inline constexpr char kTestCameraDetail[] = "Test Camera active";

// The record the test camera reports, built once at its start.
DeviceCapabilities test_camera_capabilities();
// The camera state it starts with: the lens 1 defaults, fps the requested
// rate kept within 24..120 and audio as the stream audio option.
ActiveCameraState test_camera_initial_state(std::uint32_t requested_fps, bool stream_audio);

// What a command does beyond the camera state.
struct CommandEffect {
  bool focus_pulse = false;  // tap_to_focus: start the ripple at (x, y)
  float focus_x = 0, focus_y = 0;
  bool music_fade_in = false;  // audio turned on while it was off
};
CommandEffect apply_test_camera_command(ActiveCameraState& camera, const CameraCommand& command);

// The frame rate the timer runs at: fps below 25 becomes 24, above 120 becomes 120.
std::uint32_t test_camera_frame_rate(std::uint32_t fps);
// floor(1e6 / F) microseconds.
std::chrono::microseconds test_camera_frame_interval(std::uint32_t frame_rate);

// Sample frames the music step generates with `queued_frames` stereo frames
// waiting at output rate `rate` (at least 8,000): none when about 60 ms are
// queued, else enough to reach that, at least 128 and at most 50 ms.
//
// The 60 ms target is held below the playback queue's trim threshold, so
// that at high output rates (88.2 kHz and up, where 60 ms would exceed it) a
// push never makes the queue cut its own newest audio.
std::uint32_t music_target_frames(std::uint32_t rate);
std::uint32_t music_chunk_frames(std::uint32_t rate, std::size_t queued_frames);

}  // namespace quillonex::desktop
