/*
 * Writes a key file twice into a scratch folder, reads it back, then tries a path whose folder
 * does not exist. The steps build on each other, since the second write has to meet the file left
 * by the first.
 */
#include "platform/private_file.h"

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

namespace quillonex::platform {
namespace {

std::string contents_of(const std::filesystem::path& file) {
  std::ifstream input(file, std::ios::binary);
  std::ostringstream text;
  text << input.rdbuf();
  return text.str();
}

// A secret written for the user alone: a private file holding exactly what
// was written, replaced whole, with nothing left beside it.
TEST(PrivateFile, WritesASecretForTheUserAlone) {
  const auto folder = std::filesystem::temp_directory_path() /
                      ("private_file_test_" + std::to_string(::testing::UnitTest::GetInstance()->random_seed()));
  // The folder name varies only with the seed, so an earlier run may have left the same one
  // behind.
  std::filesystem::remove_all(folder);
  std::filesystem::create_directories(folder);
  const auto file = folder / "key.pem";

  ASSERT_TRUE(write_private_file(file, "first secret, rather long\n").has_value());
  EXPECT_TRUE(check_private_file(file.string()).has_value());
  // Shorter than the first text, so an overwrite without truncation would leave a tail that the
  // comparison catches.
  ASSERT_TRUE(write_private_file(file, "second\n").has_value());
  EXPECT_EQ(contents_of(file), "second\n");
  EXPECT_TRUE(check_private_file(file.string()).has_value());
  // A leftover temporary file would make this 2.
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(folder), std::filesystem::directory_iterator()), 1);

  auto refused = write_private_file(folder / "missing" / "key.pem", "x");
  ASSERT_FALSE(refused.has_value());
  EXPECT_NE(refused.error().find("cannot write"), std::string::npos) << refused.error();
  std::filesystem::remove_all(folder);
}

}  // namespace
}  // namespace quillonex::platform
