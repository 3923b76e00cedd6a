// Running another program: the argument vector arrives unchanged (no shell,
// correct quoting on Windows), both outputs are captured without a full
// pipe stalling the run, the exit code is reported, a program that hangs is
// killed at the time limit, and one that cannot start says why.
#include "platform/process.h"

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

namespace quillonex::platform {
namespace {

const std::filesystem::path kChild = PROCESS_CHILD_PATH;
constexpr auto kGenerous = std::chrono::seconds(60);

std::string hex_line(const std::string& text) {
  std::string line;
  char digits[3];
  for (unsigned char c : text) {
    std::snprintf(digits, sizeof digits, "%02x", c);
    line += digits;
  }
  return line;
}

TEST(Process, ArgumentsArriveExactlyAsGiven) {
  const std::vector<std::string> arguments = {
      "plain",
      "two words",
      "",
      "quote\"inside",
      "back\\slash",
      "trailing backslash\\",
      "\\\"",
      "\\\\\"quoted\\\\\"",
      "semi;colon && echo injected",
      "$(id) `id` | > < *",
      "%PATH%",
      "\xC3\xBCnic\xC3\xB6" "de",
      "tcp:7878",
  };
  std::vector<std::string> command = {"args"};
  command.insert(command.end(), arguments.begin(), arguments.end());
  auto run = run_process(kChild, command, kGenerous);
  ASSERT_TRUE(run) << run.error().text;
  EXPECT_EQ(run->exit_code, 0);
  std::string expected;
  for (const auto& argument : arguments) expected += hex_line(argument) + "\n";
  std::string printed = run->standard_output;
  std::erase(printed, '\r');
  EXPECT_EQ(printed, expected);
}

// A program that outlives us (a tool's server) must not keep our files and
// sockets open: only the three standard streams are passed on.
TEST(Process, PassesOnlyTheStandardStreams) {
  std::FILE* ours = std::fopen(PROCESS_CHILD_PATH, "rb");  // an inheritable descriptor
  ASSERT_NE(ours, nullptr);
  auto run = run_process(kChild, {"descriptors"}, kGenerous);
  std::fclose(ours);
  ASSERT_TRUE(run) << run.error().text;
  if (run->standard_output == "unsupported") GTEST_SKIP() << "Windows passes a handle list";
  EXPECT_EQ(run->exit_code, 0);
  EXPECT_EQ(run->standard_output, "");
}

TEST(Process, ReportsTheExitCodeAndBothOutputsApart) {
  for (int code : {0, 1, 3, 42}) {
    auto run = run_process(kChild, {"exit", std::to_string(code)}, kGenerous);
    ASSERT_TRUE(run) << run.error().text;
    EXPECT_EQ(run->exit_code, code);
    EXPECT_EQ(run->standard_output, "out");
    EXPECT_EQ(run->standard_error, "err");
  }
}

TEST(Process, ReadsBothPipesWhileTheProgramRuns) {
  // Far more than a pipe holds on either stream: read one after the other,
  // the child would block on the second while the parent waits on the first.
  constexpr std::size_t kBytes = 8 * 1024 * 1024;
  auto run = run_process(kChild, {"flood", std::to_string(kBytes)}, kGenerous);
  ASSERT_TRUE(run) << run.error().text;
  EXPECT_EQ(run->exit_code, 0);
  EXPECT_EQ(run->standard_output.size(), kBytes);
  EXPECT_EQ(run->standard_error.size(), kBytes);
}

TEST(Process, KillsAProgramThatOutlivesItsTimeLimit) {
  auto run = run_process(kChild, {"hang"}, std::chrono::milliseconds(300));
  ASSERT_FALSE(run);
  EXPECT_EQ(run.error().kind, ProcessFailure::Kind::kTimedOut);
  // The run returned, so the child is gone: a new run of the same program works.
  auto again = run_process(kChild, {"exit", "0"}, kGenerous);
  ASSERT_TRUE(again) << again.error().text;
}

TEST(Process, AProgramThatCannotStartSaysWhy) {
  auto run = run_process(kChild.parent_path() / "no-such-program-here", {}, kGenerous);
  ASSERT_FALSE(run);
  EXPECT_EQ(run.error().kind, ProcessFailure::Kind::kStartFailed);
  EXPECT_FALSE(run.error().text.empty());
}

}  // namespace
}  // namespace quillonex::platform
