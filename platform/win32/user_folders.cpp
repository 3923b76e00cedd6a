#include "platform/user_folders.h"

#include <cstdlib>

namespace quillonex::platform {

// The wide form keeps a profile path with characters outside the ANSI code page intact.
std::filesystem::path user_profile_folder() {
  const wchar_t* profile = ::_wgetenv(L"USERPROFILE");
  if (profile == nullptr || *profile == L'\0') return ".";
  return profile;
}

std::filesystem::path user_config_folder() {
  const wchar_t* app_data = ::_wgetenv(L"APPDATA");
  if (app_data == nullptr || *app_data == L'\0') return user_profile_folder() / "AppData" / "Roaming" / "Harbinova";
  return std::filesystem::path(app_data) / "Harbinova";
}

}  // namespace quillonex::platform
