#include "platform/user_folders.h"

#include <cstdlib>

namespace quillonex::platform {

std::filesystem::path user_profile_folder() {
  const char* home = std::getenv("HOME");
  if (home == nullptr || *home == '\0') return ".";
  return home;
}

}  // namespace quillonex::platform
