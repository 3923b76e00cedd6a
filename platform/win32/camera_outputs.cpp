#include "platform/camera_outputs.h"

namespace quillonex::platform {

CameraOutputFacts camera_output_facts() { return {true, "Register VCam (Admin):\n.\\scripts\\register-vcam.ps1", {}}; }

}  // namespace quillonex::platform
