/*
 * Checks that a name can be claimed once at a time within one process, that giving up the claim
 * frees it, and that claims on different names are independent.
 */
#include "platform/single_instance.h"

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <thread>

#include "tests/support/object_names.h"

namespace quillonex::platform {
namespace {

// A name of our own, so a running receiver is never disturbed.
std::string test_name() { return test_support::unique_object_name("Quillonex_Test_SingleInstance"); }

TEST(SingleInstance, SecondClaimFailsWhileTheFirstLivesAndSucceedsAfterIt) {
  const std::string name = test_name();
  auto first = SingleInstance::acquire(name);
  ASSERT_TRUE(first);
  EXPECT_FALSE(SingleInstance::acquire(name));
  // Destroys the holder; the same name must be free again at once.
  first.reset();
  EXPECT_TRUE(SingleInstance::acquire(name));
}

TEST(SingleInstance, DifferentNamesDoNotCollide) {
  auto a = SingleInstance::acquire(test_name() + "a");
  auto b = SingleInstance::acquire(test_name() + "b");
  EXPECT_TRUE(a);
  EXPECT_TRUE(b);
}

}  // namespace
}  // namespace quillonex::platform
