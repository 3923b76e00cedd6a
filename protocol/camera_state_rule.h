// How a camera command changes an ActiveCameraState: the one rule shared by
// the window's mirror of the requested settings, the built-in test camera
// and the phone simulator. What differs between them is said by
// CameraCommandBounds: the mirror writes exactly what a command carries; a
// camera also switches to the manual mode a manual value implies and holds
// values to what its lenses can do.
//
// Pure functions over the caller's values; any thread.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>

#include "protocol/camera_command.h"
#include "protocol/capabilities.h"

namespace quillonex {

struct CameraCommandBounds {
  // A manual exposure (or manual focus distance) also selects the manual
  // exposure (focus) mode, as on a camera.
  bool manual_value_selects_mode = false;
  // The zoom ratio is held to [min, max]; a ratio that is not a number keeps
  // the current zoom. None: taken as it comes.
  struct Range {
    float min = 0;
    float max = 0;
  };
  std::optional<Range> zoom;
  // The exposure compensation steps are held to [min, max]. None: as they come.
  struct Steps {
    std::int32_t min = 0;
    std::int32_t max = 0;
  };
  std::optional<Steps> ev_compensation;
  // The lens's flash: without one the torch stays off at strength 0; with
  // one the strength is held to its greatest. None: as the command says.
  struct Torch {
    bool available = false;
    std::uint32_t max_strength = 0;
  };
  std::optional<Torch> torch;
  // The rotation is stored modulo 360.
  bool wrap_rotation = false;
  // Whether a lens exists; a switch to one that does not is refused. None:
  // every switch is taken.
  std::function<bool(const std::string& camera_id)> lens_exists;
};

// Applies `command` to `state` within `bounds`; true when a field changed.
// tap_to_focus and request_keyframe act on the stream, not on the state.
bool apply_camera_command(ActiveCameraState& state, const CameraCommand& command,
                          const CameraCommandBounds& bounds = {});

}  // namespace quillonex
