// The status line's hardware summary, made from a lens's capture modes.
#include "desktop/session/status_text.h"

#include <gtest/gtest.h>

#include <vector>

namespace quillonex::desktop {
namespace {

CameraLensInfo lens_with(std::vector<VideoProfile> profiles) {
  CameraLensInfo lens;
  lens.supported_profiles = std::move(profiles);
  return lens;
}

TEST(HardwareProfileSummary, ShortAndLongForms) {
  struct Case {
    std::vector<VideoProfile> profiles;
    const char* summary;
  };
  const Case cases[] = {
      {{}, "No hardware profiles reported"},
      {{{1920, 1080, 60, false}, {1280, 720, 120, true}, {3840, 2160, 30, false}},
       "Max 3840x2160 @ 30 fps (720p @ 120 fps)"},
      {{{1920, 1080, 30, false}, {1920, 1080, 60, false}}, "Max 1920x1080 @ 60 fps"},
      // The fastest mode has the largest size as well: short form.
      {{{3840, 2160, 30, false}, {3840, 2160, 120, true}, {1280, 720, 120, true}}, "Max 3840x2160 @ 120 fps"},
      // The same rate at a smaller size adds nothing.
      {{{3840, 2160, 60, false}, {1280, 720, 60, false}}, "Max 3840x2160 @ 60 fps"},
      {{{640, 480, 0, false}}, "Max 640x480 @ 0 fps"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.summary);
    EXPECT_EQ(hardware_profile_summary(lens_with(c.profiles)), c.summary);
  }
}

}  // namespace
}  // namespace quillonex::desktop
