// Where the Android debug bridge tool is looked for on POSIX systems, in
// order; unset variables and PATH entries that name the current directory
// add nothing.
#include "platform/adb_location.h"

#include <gtest/gtest.h>

#include <map>

namespace quillonex::platform {
namespace {

EnvironmentLookup environment(std::map<std::string, std::string> variables) {
  return [variables = std::move(variables)](std::string_view name) -> std::optional<std::string> {
    const auto found = variables.find(std::string(name));
    if (found == variables.end()) return std::nullopt;
    return found->second;
  };
}

TEST(AdbLocation, SearchOrder) {
  struct Case {
    const char* name;
    std::map<std::string, std::string> variables;
    std::vector<std::filesystem::path> expected;
  };
  const Case cases[] = {
      {"everything set",
       {{"PATH", "/usr/local/bin:/usr/bin"}, {"ANDROID_HOME", "/sdk/home"}, {"ANDROID_SDK_ROOT", "/sdk/root"},
        {"HOME", "/home/u"}},
       {"/usr/local/bin/adb", "/usr/bin/adb", "/sdk/home/platform-tools/adb", "/sdk/root/platform-tools/adb",
        "/home/u/Android/Sdk/platform-tools/adb"}},
      {"nothing set", {}, {}},
      // Empty entries and relative ones stand for the current directory.
      {"current directory never searched", {{"PATH", ":/bin::.:tools:/opt/x/"}}, {"/bin/adb", "/opt/x/adb"}},
      {"only the SDK root", {{"ANDROID_SDK_ROOT", "/sdk"}}, {"/sdk/platform-tools/adb"}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(adb_candidates(environment(c.variables)), c.expected) << c.name;
  }
  EXPECT_EQ(adb_not_found_text(), "adb not found in PATH or $HOME/Android/Sdk/platform-tools");
}

}  // namespace
}  // namespace quillonex::platform
