// The name of a shared object (section, event) as one user's programs see it.
// POSIX shared memory and semaphores live in one namespace for every user of
// the machine: if all used the same default name, the first user to create
// it would deny it to all others. There the name carries the effective user
// id ("<base>_u<uid>"); the writer and every reader apply the same rule.
// Windows "Local\" objects are per logon session already: the base name stays.
// A test run may add an instance name of its own on POSIX
// (platform/posix/test_instance.h).
#pragma once

#include <string>
#include <string_view>

namespace quillonex::platform {

std::string per_user_object_name(std::string_view base_name);

}  // namespace quillonex::platform
