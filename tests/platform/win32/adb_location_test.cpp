// Where the Android debug bridge tool is looked for on Windows, in order,
// and the text when it is in none of those places.
#include "platform/adb_location.h"

#include <gtest/gtest.h>

#include <windows.h>

#include <map>

namespace quillonex::platform {
namespace {

// Stands in for the process environment. The lookup owns its map, so it outlives the argument, and
// a name not in the map gives nullopt rather than empty text.
EnvironmentLookup environment(std::map<std::string, std::string> variables) {
  return [variables = std::move(variables)](std::string_view name) -> std::optional<std::string> {
    const auto found = variables.find(std::string(name));
    if (found == variables.end()) return std::nullopt;
    return found->second;
  };
}

std::vector<std::wstring> texts(const std::vector<std::filesystem::path>& paths) {
  std::vector<std::wstring> result;
  for (const auto& path : paths) result.push_back(path.wstring());
  return result;
}

TEST(AdbLocation, SearchOrder) {
  struct Case {
    const char* name;
    std::map<std::string, std::string> variables;
    std::vector<std::wstring> expected;
  };
  // PATH is split at semicolons and quotes around an entry are dropped. The C:\\Android entry
  // comes last, even with no variable set.
  const Case cases[] = {
      {"everything set",
       {{"PATH", "C:\\Windows;\"C:\\Program Files\\Tools\""},
        {"ANDROID_HOME", "D:\\sdk"},
        {"ANDROID_SDK_ROOT", "E:\\sdk"},
        {"LOCALAPPDATA", "C:\\Users\\J\xC3\xBCrgen\\AppData\\Local"}},
       {L"C:\\Windows\\adb.exe", L"C:\\Program Files\\Tools\\adb.exe", L"D:\\sdk\\platform-tools\\adb.exe",
        L"E:\\sdk\\platform-tools\\adb.exe", L"C:\\Users\\J\u00fcrgen\\AppData\\Local\\Android\\Sdk\\platform-tools\\adb.exe",
        L"C:\\Android\\platform-tools\\adb.exe"}},
      {"nothing set", {}, {L"C:\\Android\\platform-tools\\adb.exe"}},
      // Empty and relative entries would search the current directory.
      {"current directory never searched", {{"PATH", ";C:\\bin;;.;tools"}},
       {L"C:\\bin\\adb.exe", L"C:\\Android\\platform-tools\\adb.exe"}},
  };
  for (const Case& c : cases) EXPECT_EQ(texts(adb_candidates(environment(c.variables))), c.expected) << c.name;
  EXPECT_EQ(adb_not_found_text(), "adb.exe not found in PATH or %LOCALAPPDATA%\\Android\\Sdk\\platform-tools");
}

TEST(AdbLocation, ReadsTheProcessEnvironmentAsUtf8) {
  // The variable is set as UTF-16 and must come back as UTF-8: the single unit 00FC becomes the
  // two bytes C3 BC.
  SetEnvironmentVariableW(L"QUILLONEX_TEST_VARIABLE", L"C:\\J\u00fcrgen");
  EXPECT_EQ(environment_variable("QUILLONEX_TEST_VARIABLE"), "C:\\J\xC3\xBCrgen");
  SetEnvironmentVariableW(L"QUILLONEX_TEST_VARIABLE", L"bad\xD800");  // an unpaired surrogate
  // A lone surrogate has no UTF-8 form, so the whole value counts as unset instead of coming back
  // with a replacement character.
  EXPECT_EQ(environment_variable("QUILLONEX_TEST_VARIABLE"), std::nullopt);
  // A null value deletes the variable, which checks the unset case and also leaves the process
  // environment clean for later tests.
  SetEnvironmentVariableW(L"QUILLONEX_TEST_VARIABLE", nullptr);
  EXPECT_EQ(environment_variable("QUILLONEX_TEST_VARIABLE"), std::nullopt);
}

}  // namespace
}  // namespace quillonex::platform
