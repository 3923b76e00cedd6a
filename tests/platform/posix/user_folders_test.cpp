#include "platform/user_folders.h"

#include <stdlib.h>

#include <gtest/gtest.h>

namespace quillonex::platform {
namespace {

// The configuration folder follows XDG: $XDG_CONFIG_HOME when it is an
// absolute path, else ~/.config; the receiver's own folder below it.
TEST(UserFolders, ConfigFolderFollowsXdg) {
  struct Case {
    const char* xdg;  // nullptr: unset
    const char* home;
    const char* folder;
  };
  const Case cases[] = {
      {"/cfg", "/home/j", "/cfg/harbinova"},
      {nullptr, "/home/j", "/home/j/.config/harbinova"},
      {"", "/home/j", "/home/j/.config/harbinova"},
      {"relative/cfg", "/home/j", "/home/j/.config/harbinova"},  // not absolute: ignored, as XDG says
  };
  for (const Case& c : cases) {
    if (c.xdg) {
      ::setenv("XDG_CONFIG_HOME", c.xdg, 1);
    } else {
      ::unsetenv("XDG_CONFIG_HOME");
    }
    ::setenv("HOME", c.home, 1);
    EXPECT_EQ(user_config_folder(), std::filesystem::path(c.folder)) << (c.xdg ? c.xdg : "unset");
  }
}

}  // namespace
}  // namespace quillonex::platform
