// What the "Virtual Camera" section says under its switch, decided apart from
// drawing: "Virtual camera output active" only when programs can really read
// the camera — on a system whose programs read the shared section, while the
// session publishes into it; on one whose programs read the system camera
// (Linux: the PipeWire camera), while that camera is ready or in use —
// otherwise "Standby" and the reason, and the setup instruction only where
// there is something to set up. Pure; the window thread calls it each frame.
#pragma once

#include <string>
#include <string_view>

#include "desktop/publish/system_camera.h"
#include "platform/camera_outputs.h"

namespace quillonex::desktop::ui {

struct CameraOutputLines {
  bool active = false;
  std::string detail;        // the system camera's line, or why there is none; may be empty
  bool detail_is_a_fault = false;
  std::string_view setup;    // empty: none shown
};

// `system_camera` is null where there is none.
CameraOutputLines camera_output_lines(const platform::CameraOutputFacts& facts, bool section_active,
                                      const SystemCameraStatus* system_camera);

}  // namespace quillonex::desktop::ui
