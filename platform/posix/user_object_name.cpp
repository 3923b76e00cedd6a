#include "platform/user_object_name.h"

#include <unistd.h>

#include <cctype>
#include <cstdlib>
#include <string_view>

#include "platform/posix/test_instance.h"

namespace quillonex::platform {

namespace posix {

std::string test_instance_suffix() {
  constexpr std::size_t kLongest = 64;
  const char* value = std::getenv(kTestInstanceVariable);
  if (value == nullptr || *value == '\0') return {};
  const std::string_view instance = std::string_view(value).substr(0, kLongest);
  std::string suffix = "_";
  for (const char c : instance) {
    const bool kept = std::isalnum(static_cast<unsigned char>(c)) != 0 || c == '-' || c == '_';
    suffix += kept ? c : '_';
  }
  return suffix;
}

}  // namespace posix

std::string per_user_object_name(std::string_view base_name) {
  return std::string(base_name) + "_u" + std::to_string(::geteuid()) + posix::test_instance_suffix();
}

}  // namespace quillonex::platform
