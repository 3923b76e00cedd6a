// The instance name of a test run: QUILLONEX_TEST_INSTANCE, set by the test
// scripts and never by users. Given, it is appended to the names that one
// user's receivers share on a machine (the single-instance claim, the default
// section and event: platform/user_object_name.h), so that the window tests
// of two checkouts, or two window tests at once, each have a receiver,
// section and event of their own. Unset, the names are the product's.
//
// POSIX only: on Windows every Wine prefix is a namespace of its own already,
// and the camera DLLs open the plain names, so nothing there reads it.
#pragma once

#include <string>

namespace quillonex::platform::posix {

inline constexpr char kTestInstanceVariable[] = "QUILLONEX_TEST_INSTANCE";

// "_<instance>", or "" when the variable is unset or empty. Characters other
// than letters, digits, '-' and '_' become '_' (the name must stay one name
// component), and at most 64 are kept. Read at every call.
std::string test_instance_suffix();

}  // namespace quillonex::platform::posix
