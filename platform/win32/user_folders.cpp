#include "platform/user_folders.h"

#include <cstdlib>

namespace quillonex::platform {

// The wide form keeps a profile path with characters outside the ANSI code page intact.
std::filesystem::path user_profile_folder() {
  const wchar_t* profile = ::_wgetenv(L"USERPROFILE");
  if (profile == nullptr || *profile == L'\0') return ".";
  return profile;
}

}  // namespace quillonex::platform
