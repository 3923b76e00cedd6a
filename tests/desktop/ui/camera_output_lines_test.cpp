// What the "Virtual Camera" section claims, on a system whose programs read
// the shared section (Windows) and on one whose programs read the system
// camera (Linux): "active" only when programs can really read the camera.
#include "desktop/ui/camera_output_lines.h"

#include <gtest/gtest.h>

namespace quillonex::desktop::ui {
namespace {

using State = SystemCameraStatus::State;

const platform::CameraOutputFacts kSectionReaders{true, "Register VCam (Admin):\n.\\scripts\\register-vcam.ps1", {}};
const platform::CameraOutputFacts kSystemCameraReaders{false, {}, "no system camera"};

TEST(CameraOutputLines, ActiveOnlyWhenProgramsCanReadTheCamera) {
  const SystemCameraStatus ready{State::kReady, "PipeWire camera \"Harbinova\" ready"};
  const SystemCameraStatus streaming{State::kStreaming, "PipeWire camera \"Harbinova\" in use"};
  const SystemCameraStatus starting{State::kStarting, "PipeWire camera starting"};
  const SystemCameraStatus off{State::kOff, "PipeWire camera off"};
  const SystemCameraStatus unavailable{State::kUnavailable, "PipeWire camera unavailable: no daemon"};
  struct Case {
    const char* what;
    const platform::CameraOutputFacts* facts;
    bool section_active;
    const SystemCameraStatus* system_camera;
    bool active;
    std::string detail;
    bool fault;
  } cases[] = {
      {"section readers, publishing", &kSectionReaders, true, nullptr, true, "", false},
      {"section readers, not publishing", &kSectionReaders, false, nullptr, false, "", false},
      {"system camera ready (idle receiver)", &kSystemCameraReaders, false, &ready, true, ready.text, false},
      {"system camera in use", &kSystemCameraReaders, true, &streaming, true, streaming.text, false},
      {"no daemon, though the section is published", &kSystemCameraReaders, true, &unavailable, false,
       unavailable.text, true},
      {"still starting", &kSystemCameraReaders, true, &starting, false, starting.text, false},
      {"switched off", &kSystemCameraReaders, false, &off, false, off.text, false},
      {"the system camera could not start", &kSystemCameraReaders, true, nullptr, false, "no system camera", true},
  };
  for (const Case& c : cases) {
    const CameraOutputLines lines = camera_output_lines(*c.facts, c.section_active, c.system_camera);
    EXPECT_EQ(lines.active, c.active) << c.what;
    EXPECT_EQ(lines.detail, c.detail) << c.what;
    EXPECT_EQ(lines.detail_is_a_fault, c.fault) << c.what;
  }
}

TEST(CameraOutputLines, TheSetupInstructionOnlyWhereThereIsOne) {
  EXPECT_EQ(camera_output_lines(kSectionReaders, true, nullptr).setup, kSectionReaders.setup_instruction);
  EXPECT_TRUE(camera_output_lines(kSystemCameraReaders, true, nullptr).setup.empty());
}

}  // namespace
}  // namespace quillonex::desktop::ui
