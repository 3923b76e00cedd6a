// Display texts the session puts in SessionState::status_detail, made from
// the phone's records.
#pragma once

#include <string>

#include "protocol/capabilities.h"

namespace quillonex::desktop {

// "Max WxH @ F fps", with "(Hp @ F fps)" of the fastest mode when that one is
// faster and smaller; "No hardware profiles reported" for a lens without any.
std::string hardware_profile_summary(const CameraLensInfo& lens);

}  // namespace quillonex::desktop
