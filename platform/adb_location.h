// Where the Android debug bridge tool may be installed on this system, in
// the order to look, and the message shown when it is in none of them.
//   Windows: every PATH directory + "adb.exe"; %ANDROID_HOME%, then
//            %ANDROID_SDK_ROOT% + "platform-tools\adb.exe";
//            %LOCALAPPDATA%\Android\Sdk\platform-tools\adb.exe;
//            C:\Android\platform-tools\adb.exe.
//   POSIX:   every PATH directory + "adb"; $ANDROID_HOME, then
//            $ANDROID_SDK_ROOT + "platform-tools/adb";
//            $HOME/Android/Sdk/platform-tools/adb.
// A variable that is unset or not valid Unicode is skipped. Empty and
// relative PATH entries are skipped too: they name the current directory,
// and a tool must never be picked up from wherever the program was started.
// Pure given the lookup; any thread.
#pragma once

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace quillonex::platform {

// The value of an environment variable as UTF-8, or nothing when it is unset
// or not valid Unicode.
using EnvironmentLookup = std::function<std::optional<std::string>(std::string_view name)>;

// The process's own environment.
std::optional<std::string> environment_variable(std::string_view name);

// The candidate paths, first to try first.
std::vector<std::filesystem::path> adb_candidates(const EnvironmentLookup& lookup);

// "adb.exe not found in PATH or %LOCALAPPDATA%\Android\Sdk\platform-tools",
// or its POSIX equivalent.
std::string_view adb_not_found_text();

}  // namespace quillonex::platform
