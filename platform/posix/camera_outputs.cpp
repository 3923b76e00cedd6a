#include "platform/camera_outputs.h"

namespace quillonex::platform {

CameraOutputFacts camera_output_facts() {
  return {false, {}, "PipeWire camera unavailable: its thread could not start (see the log)"};
}

}  // namespace quillonex::platform
