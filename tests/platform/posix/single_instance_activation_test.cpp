/*
 * Checks that a failed later claim on a held name reaches the holder as an activation request. The
 * holder polls for it, and taking a request clears it, so each later start is seen once.
 */
#include "platform/single_instance.h"

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <thread>

#include "tests/support/object_names.h"

namespace quillonex::platform {
namespace {

bool wait_for_request(SingleInstance& instance) {
  // Requests may arrive with a delay, so this polls up to 200 times, 10 ms apart: about 2 s.
  for (int i = 0; i < 200; ++i) {
    if (instance.take_activation_request()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return false;
}

TEST(SingleInstanceActivation, LaterStartAsksTheFirstOnceEach) {
  const std::string name = test_support::unique_object_name("Quillonex_Test_Activation");
  auto first = SingleInstance::acquire(name);
  ASSERT_TRUE(first);
  EXPECT_FALSE(first->take_activation_request());

  EXPECT_FALSE(SingleInstance::acquire(name));
  EXPECT_TRUE(wait_for_request(*first));
  EXPECT_FALSE(first->take_activation_request());  // one request, reported once

  EXPECT_FALSE(SingleInstance::acquire(name));
  EXPECT_TRUE(wait_for_request(*first));
}

}  // namespace
}  // namespace quillonex::platform
