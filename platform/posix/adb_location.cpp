/*
 * Builds the ordered list of places to try for the tool from environment values. Paths are only
 * composed here; whether a file exists at them is not checked.
 */
#include "platform/adb_location.h"

#include <cstdlib>

#include "base/utf8.h"

namespace quillonex::platform {

std::optional<std::string> environment_variable(std::string_view name) {
  // The copy supplies the terminating null that getenv needs and a string_view may lack.
  const char* value = std::getenv(std::string(name).c_str());
  if (value == nullptr) return std::nullopt;
  std::string text(value);
  // Text that the lossy conversion changes was not valid UTF-8.
  if (utf8_lossy(text) != text) return std::nullopt;
  return text;
}

std::vector<std::filesystem::path> adb_candidates(const EnvironmentLookup& lookup) {
  std::vector<std::filesystem::path> candidates;
  if (const auto path = lookup("PATH")) {
    std::string_view rest = *path;
    for (;;) {
      const auto colon = rest.find(':');
      const std::filesystem::path directory(std::string(rest.substr(0, colon)));
      // An empty entry, as after the trailing colon in "/usr/bin:", is not absolute and drops out
      // here too.
      if (directory.is_absolute()) candidates.push_back(directory / "adb");
      if (colon == std::string_view::npos) break;
      rest.remove_prefix(colon + 1);
    }
  }
  for (const char* sdk : {"ANDROID_HOME", "ANDROID_SDK_ROOT"}) {
    if (const auto root = lookup(sdk)) candidates.push_back(std::filesystem::path(*root) / "platform-tools" / "adb");
  }
  if (const auto home = lookup("HOME")) {
    candidates.push_back(std::filesystem::path(*home) / "Android" / "Sdk" / "platform-tools" / "adb");
  }
  return candidates;
}

std::string_view adb_not_found_text() { return "adb not found in PATH or $HOME/Android/Sdk/platform-tools"; }

}  // namespace quillonex::platform
