// The user's own folders that the program writes into. Snapshots go below
// the profile folder: the folder named by USERPROFILE on Windows and by HOME
// elsewhere, or the current folder "." when the variable is unset or empty.
// The configuration folder holds the one file the receiver keeps between
// runs (the browser phone's certificate): %APPDATA%\Harbinova on Windows,
// $XDG_CONFIG_HOME/harbinova or else $HOME/.config/harbinova elsewhere. It is
// not created here.
// Any thread; reads the environment on every call.
#pragma once

#include <filesystem>

namespace quillonex::platform {

std::filesystem::path user_profile_folder();
std::filesystem::path user_config_folder();

}  // namespace quillonex::platform
