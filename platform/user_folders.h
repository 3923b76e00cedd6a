// The user's own folders that the program writes into. Snapshots go below
// the profile folder: the folder named by USERPROFILE on Windows and by HOME
// elsewhere, or the current folder "." when the variable is unset or empty.
// Any thread; reads the environment on every call.
#pragma once

#include <filesystem>

namespace quillonex::platform {

std::filesystem::path user_profile_folder();

}  // namespace quillonex::platform
