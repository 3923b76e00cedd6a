#include "base/utf8.h"

#include <gtest/gtest.h>

#include <string>

namespace quillonex {
namespace {

struct Utf8Case {
  const char* what;
  std::string text;
  bool valid;
};

TEST(Utf8, AcceptsWellFormedTextAndRefusesEveryMalformedSequence) {
  const Utf8Case cases[] = {
      {"empty", "", true},
      {"ASCII", "Harbinova-Desktop", true},
      {"two bytes (U+00E9)", "caf\xC3\xA9", true},
      {"three bytes (U+20AC)", "\xE2\x82\xAC", true},
      {"four bytes (U+1F600)", "\xF0\x9F\x98\x80", true},
      {"last scalar (U+10FFFF)", "\xF4\x8F\xBF\xBF", true},
      {"just below the surrogates (U+D7FF)", "\xED\x9F\xBF", true},
      {"just above the surrogates (U+E000)", "\xEE\x80\x80", true},
      {"embedded NUL", std::string("a\0b", 3), true},
      {"overlong two-byte slash", "\xC0\xAF", false},
      {"overlong two-byte (C1)", "\xC1\xBF", false},
      {"overlong three-byte", "\xE0\x80\xAF", false},
      {"overlong four-byte", "\xF0\x80\x80\xAF", false},
      {"high surrogate", "\xED\xA0\x80", false},
      {"low surrogate", "\xED\xBF\xBF", false},
      {"beyond U+10FFFF", "\xF4\x90\x80\x80", false},
      {"five-byte lead", "\xF8\x88\x80\x80\x80", false},
      {"lone continuation", "a\x80", false},
      {"cut short at the end", "ok\xE2\x82", false},
      {"ASCII where a continuation belongs", "\xC3(", false},
      {"invalid byte FF", "\xFF", false},
  };
  for (const auto& c : cases) EXPECT_EQ(is_valid_utf8(c.text), c.valid) << c.what;
}

}  // namespace
}  // namespace quillonex
