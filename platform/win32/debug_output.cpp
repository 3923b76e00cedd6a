#include "platform/debug_output.h"

#include <windows.h>

#include <string>

#include "platform/win32/wide_text.h"

namespace quillonex::platform {

void debug_output(std::string_view target, std::string_view message) noexcept {
  try {
    std::string line;
    line.reserve(target.size() + message.size() + 3);
    line.append(target).append(": ").append(message).append("\n");
    OutputDebugStringW(win32::wide_from_utf8(line).c_str());
  } catch (...) {
    // Without memory for the line there is nothing useful left to report.
  }
}

}  // namespace quillonex::platform
