#include "desktop/session/status_text.h"

#include <algorithm>
#include <cstdint>

namespace quillonex::desktop {
namespace {

std::string max_text(std::uint32_t width, std::uint32_t height, std::uint32_t fps) {
  return "Max " + std::to_string(width) + "x" + std::to_string(height) + " @ " + std::to_string(fps) + " fps";
}

}  // namespace

std::string hardware_profile_summary(const CameraLensInfo& lens) {
  const auto& profiles = lens.supported_profiles;
  if (profiles.empty()) return "No hardware profiles reported";
  const VideoProfile& best = *largest_profile(profiles);
  std::uint32_t best_size_fps = 0;
  for (const auto& profile : profiles) {
    if (profile.width == best.width && profile.height == best.height) {
      best_size_fps = std::max(best_size_fps, profile.max_fps);
    }
  }
  const VideoProfile& fastest = *fastest_profile(profiles);
  const bool fastest_is_best_size = fastest.width == best.width && fastest.height == best.height;
  const std::string summary = max_text(best.width, best.height, best_size_fps);
  if (best_size_fps >= fastest.max_fps || fastest_is_best_size) return summary;
  return summary + " (" + std::to_string(fastest.height) + "p @ " + std::to_string(fastest.max_fps) + " fps)";
}

}  // namespace quillonex::desktop
