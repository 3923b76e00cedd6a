// UTF-8 helpers for text that comes from outside the program (another
// program's output, a datagram): invalid bytes become U+FFFD so the text can
// be shown and written as JSON. Pure functions; any thread.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace quillonex {

// `bytes` with every invalid UTF-8 sequence (stray continuation bytes,
// truncated or overlong forms, surrogates, values beyond U+10FFFF) replaced
// by U+FFFD, one replacement per maximal invalid prefix as WHATWG decoders do.
inline std::string utf8_lossy(std::string_view bytes) {
  static constexpr char kReplacement[] = "\xEF\xBF\xBD";
  std::string text;
  text.reserve(bytes.size());
  std::size_t index = 0;
  while (index < bytes.size()) {
    const auto lead = static_cast<unsigned char>(bytes[index]);
    if (lead < 0x80) {
      text.push_back(static_cast<char>(lead));
      ++index;
      continue;
    }
    std::size_t length = 0;
    unsigned char low = 0x80, high = 0xBF;  // allowed range of the second byte
    if (lead >= 0xC2 && lead <= 0xDF) {
      length = 2;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
      length = 3;
      if (lead == 0xE0) low = 0xA0;   // no overlong forms
      if (lead == 0xED) high = 0x9F;  // no surrogates
    } else if (lead >= 0xF0 && lead <= 0xF4) {
      length = 4;
      if (lead == 0xF0) low = 0x90;   // no overlong forms
      if (lead == 0xF4) high = 0x8F;  // nothing beyond U+10FFFF
    }
    std::size_t valid = length == 0 ? 0 : 1;
    for (std::size_t k = 1; k < length && index + k < bytes.size(); ++k) {
      const auto next = static_cast<unsigned char>(bytes[index + k]);
      const bool in_range = k == 1 ? (next >= low && next <= high) : (next >= 0x80 && next <= 0xBF);
      if (!in_range) break;
      ++valid;
    }
    if (length != 0 && valid == length) {
      text.append(bytes.substr(index, length));
      index += length;
    } else {
      text += kReplacement;
      index += valid == 0 ? 1 : valid;
    }
  }
  return text;
}

// `text` without the line breaks (CR, LF) at its end: another program's
// message shown as one status line.
inline std::string_view trim_trailing_line_breaks(std::string_view text) {
  while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) text.remove_suffix(1);
  return text;
}

// Strict UTF-8: no overlong forms, no surrogates, nothing beyond U+10FFFF,
// no sequence cut short at the end.
bool is_valid_utf8(std::string_view text);

}  // namespace quillonex
