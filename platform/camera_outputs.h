// How the programs of this system reach the receiver's camera, for the
// window's "Virtual Camera" section. On Windows they read the shared frame
// section through our DirectShow and Media Foundation cameras, which an
// administrator registers once (the section's own state says whether they
// get pictures). On Linux they read the PipeWire camera the receiver
// publishes itself: nothing is registered, and the camera works exactly
// when that node is there.
#pragma once

#include <string_view>

namespace quillonex::platform {

struct CameraOutputFacts {
  bool programs_read_the_section = false;
  std::string_view setup_instruction;  // what the user runs once; empty: nothing
  std::string_view no_system_camera;   // why nothing is offered when the system camera could not start
};

CameraOutputFacts camera_output_facts();

}  // namespace quillonex::platform
