// UTF-8 validation for texts that come from outside the program (host
// names, environment variables, key texts).
#pragma once

#include <string_view>

namespace quillonex {

// Strict UTF-8: no overlong forms, no surrogates, nothing beyond U+10FFFF,
// no sequence cut short at the end.
bool is_valid_utf8(std::string_view text);

}  // namespace quillonex
