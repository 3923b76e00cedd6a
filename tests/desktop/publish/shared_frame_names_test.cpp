#include "platform/user_object_name.h"

#include <stdlib.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "desktop/publish/frame_publisher.h"

namespace quillonex::platform {
namespace {

// The default names of the section and event carry the user, so another
// user's objects of the same base name cannot stand in the way.
TEST(PerUserObjectName, DefaultSharedFrameNamesCarryTheEffectiveUser) {
  const std::string suffix = "_u" + std::to_string(::geteuid());
  EXPECT_EQ(per_user_object_name("Base"), "Base" + suffix);
  const desktop::SharedFrameNames names;
  EXPECT_EQ(names.section, std::string(shared_frame::kSectionBaseName) + suffix);
  EXPECT_EQ(names.event, std::string(shared_frame::kEventBaseName) + suffix);
}

// A test run's instance reaches the publisher's and the snapshot's default
// names alike (the window tests' probe reads the same default).
TEST(PerUserObjectName, TheTestInstanceEndsEveryDefaultName) {
  ::setenv("QUILLONEX_TEST_INSTANCE", "t7", 1);
  const std::string suffix = "_u" + std::to_string(::geteuid()) + "_t7";
  const desktop::SharedFrameNames names;
  const std::string reader_default = per_user_object_name(shared_frame::kSectionBaseName);
  ::unsetenv("QUILLONEX_TEST_INSTANCE");
  EXPECT_EQ(names.section, std::string(shared_frame::kSectionBaseName) + suffix);
  EXPECT_EQ(names.event, std::string(shared_frame::kEventBaseName) + suffix);
  EXPECT_EQ(reader_default, names.section);
}

}  // namespace
}  // namespace quillonex::platform
