#include "platform/user_folders.h"

#include <stdlib.h>

#include <gtest/gtest.h>

namespace quillonex::platform {
namespace {

// USERPROFILE names the profile folder, characters outside the ANSI code page
// included; unset or empty it is the current folder.
TEST(UserFolders, ProfileFolderFromUserProfile) {
  ASSERT_EQ(::_wputenv_s(L"USERPROFILE", L"C:\\Users\\J\u00F6rg \u65E5\u672C"), 0);
  EXPECT_EQ(user_profile_folder(), std::filesystem::path(L"C:\\Users\\J\u00F6rg \u65E5\u672C"));
  ASSERT_EQ(::_wputenv_s(L"USERPROFILE", L""), 0);  // removes the variable
  EXPECT_EQ(user_profile_folder(), std::filesystem::path("."));
}

// The configuration folder (the browser phone's certificate) is Harbinova in
// the roaming application data, or below the profile without APPDATA.
TEST(UserFolders, ConfigFolderInApplicationData) {
  ASSERT_EQ(::_wputenv_s(L"APPDATA", L"C:\\Users\\J\\AppData\\Roaming"), 0);
  EXPECT_EQ(user_config_folder(), std::filesystem::path(L"C:\\Users\\J\\AppData\\Roaming\\Harbinova"));
  ASSERT_EQ(::_wputenv_s(L"APPDATA", L""), 0);
  ASSERT_EQ(::_wputenv_s(L"USERPROFILE", L"C:\\Users\\J"), 0);
  EXPECT_EQ(user_config_folder(), std::filesystem::path(L"C:\\Users\\J\\AppData\\Roaming\\Harbinova"));
}

}  // namespace
}  // namespace quillonex::platform
