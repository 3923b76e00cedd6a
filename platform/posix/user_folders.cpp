#include "platform/user_folders.h"

#include <cstdlib>

namespace quillonex::platform {

std::filesystem::path user_profile_folder() {
  const char* home = std::getenv("HOME");
  if (home == nullptr || *home == '\0') return ".";
  return home;
}

std::filesystem::path user_config_folder() {
  const char* config_home = std::getenv("XDG_CONFIG_HOME");
  // The XDG rule: a relative value is invalid and is ignored.
  if (config_home != nullptr && *config_home == '/') return std::filesystem::path(config_home) / "harbinova";
  return user_profile_folder() / ".config" / "harbinova";
}

}  // namespace quillonex::platform
