#include "platform/user_object_name.h"

namespace quillonex::platform {

std::string per_user_object_name(std::string_view base_name) { return std::string(base_name); }

}  // namespace quillonex::platform
