/*
 * Writes the line to standard error, passing explicit lengths because a string_view need not end
 * in a null.
 */
#include "platform/debug_output.h"

#include <cstdio>

namespace quillonex::platform {

void debug_output(std::string_view target, std::string_view message) noexcept {
  std::fprintf(stderr, "%.*s: %.*s\n", static_cast<int>(target.size()), target.data(), static_cast<int>(message.size()),
               message.data());
}

}  // namespace quillonex::platform
