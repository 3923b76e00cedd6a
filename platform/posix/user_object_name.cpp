#include "platform/user_object_name.h"

#include <unistd.h>

namespace quillonex::platform {

std::string per_user_object_name(std::string_view base_name) {
  return std::string(base_name) + "_u" + std::to_string(::geteuid());
}

}  // namespace quillonex::platform
