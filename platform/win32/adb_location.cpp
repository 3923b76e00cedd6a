#include "platform/adb_location.h"

#include <windows.h>

#include "platform/win32/wide_text.h"

namespace quillonex::platform {
namespace {

std::filesystem::path utf8_path(std::string_view text) { return std::filesystem::path(win32::widen(text)); }

}  // namespace

std::optional<std::string> environment_variable(std::string_view name) {
  const std::wstring wide_name = win32::widen(name);
  const DWORD size = GetEnvironmentVariableW(wide_name.c_str(), nullptr, 0);
  if (size == 0) return std::nullopt;
  std::wstring value(size, L'\0');
  const DWORD written = GetEnvironmentVariableW(wide_name.c_str(), value.data(), size);
  if (written == 0 || written >= size) return std::nullopt;
  value.resize(written);
  return win32::narrow(value);
}

std::vector<std::filesystem::path> adb_candidates(const EnvironmentLookup& lookup) {
  std::vector<std::filesystem::path> candidates;
  if (const auto path = lookup("PATH")) {
    std::string_view rest = *path;
    for (;;) {
      const auto semicolon = rest.find(';');
      std::string entry(rest.substr(0, semicolon));
      std::erase(entry, '"');  // "C:\Program Files\x" may be quoted
      const std::filesystem::path directory = utf8_path(entry);
      if (directory.is_absolute()) candidates.push_back(directory / L"adb.exe");
      if (semicolon == std::string_view::npos) break;
      rest.remove_prefix(semicolon + 1);
    }
  }
  for (const char* sdk : {"ANDROID_HOME", "ANDROID_SDK_ROOT"}) {
    if (const auto root = lookup(sdk)) candidates.push_back(utf8_path(*root) / L"platform-tools" / L"adb.exe");
  }
  if (const auto local = lookup("LOCALAPPDATA")) {
    candidates.push_back(utf8_path(*local) / L"Android" / L"Sdk" / L"platform-tools" / L"adb.exe");
  }
  candidates.emplace_back(L"C:\\Android\\platform-tools\\adb.exe");
  return candidates;
}

std::string_view adb_not_found_text() {
  return "adb.exe not found in PATH or %LOCALAPPDATA%\\Android\\Sdk\\platform-tools";
}

}  // namespace quillonex::platform
