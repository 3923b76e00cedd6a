// A line of diagnostics for code that runs inside other programs (the
// virtual camera DLL), where there is no log file, no console and no spdlog:
// "<target>: <message>" goes to the system debugger output on Windows
// (OutputDebugString, shown by any debug viewer) and to standard error on
// POSIX systems. Thread-safe; never throws; costs little when nobody listens.
#pragma once

#include <string_view>

namespace quillonex::platform {

void debug_output(std::string_view target, std::string_view message) noexcept;

}  // namespace quillonex::platform
