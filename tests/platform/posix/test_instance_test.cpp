#include "platform/posix/test_instance.h"

#include <stdlib.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "platform/single_instance.h"
#include "platform/user_object_name.h"
#include "tests/support/object_names.h"

namespace quillonex::platform {
namespace {

// Sets (or, with nothing, unsets) the test instance for one scope.
class InstanceScope {
 public:
  explicit InstanceScope(std::optional<std::string> value) {
    if (value) {
      ::setenv(posix::kTestInstanceVariable, value->c_str(), 1);
    } else {
      ::unsetenv(posix::kTestInstanceVariable);
    }
  }
  ~InstanceScope() { ::unsetenv(posix::kTestInstanceVariable); }
  InstanceScope(const InstanceScope&) = delete;
  InstanceScope& operator=(const InstanceScope&) = delete;
};

TEST(TestInstance, ItsNameEndsTheSharedNamesAsOneComponent) {
  const std::string user = "Base_u" + std::to_string(::geteuid());
  const struct {
    std::optional<std::string> value;
    std::string name;
  } cases[] = {
      {std::nullopt, user},                           // the product's names
      {"", user},                                     // set but empty: the same
      {"w123", user + "_w123"},
      {"a-b_C9", user + "_a-b_C9"},                   // letters, digits, '-' and '_' kept
      {"../x y", user + "____x_y"},                   // never a path or a second word
      {std::string(80, 'i'), user + "_" + std::string(64, 'i')},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.value.value_or("(unset)"));
    InstanceScope scope(c.value);
    EXPECT_EQ(per_user_object_name("Base"), c.name);
  }
}

// Two receivers of one user run side by side when their instances differ,
// and exclude each other when they agree.
TEST(TestInstance, SeparatesTheSingleInstanceClaim) {
  const std::string name = test_support::unique_object_name("Quillonex_Test_Instance");
  std::unique_ptr<SingleInstance> first;
  {
    InstanceScope scope(std::string("one"));
    first = SingleInstance::acquire(name);
    ASSERT_TRUE(first);
    EXPECT_FALSE(SingleInstance::acquire(name));
  }
  InstanceScope scope(std::string("two"));
  EXPECT_TRUE(SingleInstance::acquire(name));
}

}  // namespace
}  // namespace quillonex::platform
