/*
 * Picks the detail text and the active flag by separate rules, so a system camera can supply the
 * text while the section alone decides activity.
 */
#include "desktop/ui/camera_output_lines.h"

namespace quillonex::desktop::ui {

CameraOutputLines camera_output_lines(const platform::CameraOutputFacts& facts, bool section_active,
                                      const SystemCameraStatus* system_camera) {
  using State = SystemCameraStatus::State;
  CameraOutputLines lines;
  // Only a view: the characters it points to must outlive the returned lines.
  lines.setup = facts.setup_instruction;
  if (system_camera != nullptr) {
    lines.detail = system_camera->text;
    lines.detail_is_a_fault = system_camera->state == State::kUnavailable;
  } else if (!facts.programs_read_the_section) {
    // Where programs read the section, a missing system camera is no fault and detail stays empty.
    lines.detail = std::string(facts.no_system_camera);
    lines.detail_is_a_fault = true;
  }
  if (facts.programs_read_the_section) {
    lines.active = section_active;
  } else {
    lines.active = system_camera != nullptr &&
                   (system_camera->state == State::kReady || system_camera->state == State::kStreaming);
  }
  return lines;
}

}  // namespace quillonex::desktop::ui
