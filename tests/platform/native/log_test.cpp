/*
 * Checks the path from filter text to logger levels: the text is parsed into a filter, the filter
 * answers for a target name, and installing it sets the levels of loggers. The filter text can
 * also come from an environment variable, with a default behind it. The variable and the installed
 * filter are shared by the whole process, so the tests that change them put them back to a known
 * state at the end.
 */
#include "platform/log.h"

#include <gtest/gtest.h>

namespace quillonex::log {
namespace {

using spdlog::level::level_enum;

struct FilterCase {
  const char* filter;
  const char* target;
  level_enum expected;
};

TEST(LogFilter, TargetsCoverTheirChildrenAndTheMostSpecificWins) {
  const FilterCase cases[] = {
      {"quillonex_desktop=info,quillonex_transport=info", "quillonex_desktop", level_enum::info},
      {"quillonex_desktop=info,quillonex_transport=info", "quillonex_transport::framing", level_enum::info},
      {"quillonex_desktop=info,quillonex_transport=info", "quillonex_transport_extra", level_enum::off},
      {"quillonex_desktop=info,quillonex_transport=info", "quillonex_phone_sim", level_enum::off},
      {"quillonex_desktop=info,quillonex_transport=info", "asio", level_enum::off},
      {"quillonex_transport=warn,quillonex_transport::framing=debug", "quillonex_transport::framing", level_enum::debug},
      {"quillonex_transport::framing=debug,quillonex_transport=warn", "quillonex_transport::framing", level_enum::debug},
      {"quillonex_transport=warn,quillonex_transport::framing=debug", "quillonex_transport::discovery", level_enum::warn},
      {"debug", "anything::at_all", level_enum::debug},
      {"trace,quillonex_desktop=error", "quillonex_desktop", level_enum::err},
      {" quillonex_desktop = WARN , ", "quillonex_desktop", level_enum::warn},
      {"", "quillonex_desktop", level_enum::off},
  };
  // A target covers another name only across a "::" boundary, so quillonex_transport does not
  // reach quillonex_transport_extra. The same two entries appear in both orders because the longer
  // match must win wherever it stands. A bare level covers targets without an entry of their own;
  // with no bare level they are off.
  for (const auto& c : cases) {
    auto filter = LogFilter::parse(c.filter);
    ASSERT_TRUE(filter) << c.filter;
    EXPECT_EQ(filter->level_for(c.target), c.expected) << c.filter << " / " << c.target;
  }
}

TEST(LogFilter, RejectsUnknownLevelsAndEmptyTargets) {
  // A word without "=" is read as a level, so "verbose" fails as an unknown level and is not taken
  // for a target.
  for (const char* text : {"quillonex_desktop=loud", "=info", "verbose"}) EXPECT_FALSE(LogFilter::parse(text)) << text;
}

TEST(LogFilter, EnvironmentVariableReplacesTheDefaultOnlyWhenItParses) {
  ::setenv(kFilterVariable, "quillonex_transport=debug", 1);
  EXPECT_EQ(filter_from_environment().level_for("quillonex_transport::framing"), level_enum::debug);
  // The variable replaces the default and is not merged with it, so the desktop target, which the
  // default sets to info, is off here.
  EXPECT_EQ(filter_from_environment().level_for("quillonex_desktop"), level_enum::off);
  ::setenv(kFilterVariable, "quillonex_transport=nonsense", 1);
  EXPECT_EQ(filter_from_environment().level_for("quillonex_desktop"), level_enum::info);
  ::unsetenv(kFilterVariable);
  EXPECT_EQ(filter_from_environment().level_for("quillonex_transport::public_net"), level_enum::info);
  EXPECT_EQ(filter_from_environment().level_for("quillonex_transport::public_net"), level_enum::info);
}

TEST(Loggers, FollowTheInstalledFilter) {
  auto logger = get("quillonex_test::module");
  install(*LogFilter::parse("quillonex_test=warn"));
  // This logger was fetched before the filter was installed, so install must reach existing
  // loggers; the child on the next line is fetched afterwards and must start at the installed
  // level.
  EXPECT_EQ(logger->level(), level_enum::warn);
  EXPECT_EQ(get("quillonex_test::module::child")->level(), level_enum::warn);
  install(*LogFilter::parse(kDefaultFilter));
  // The default filter has no entry covering quillonex_test, so the level drops to off instead of
  // staying at warn.
  EXPECT_EQ(logger->level(), level_enum::off);
}

}  // namespace
}  // namespace quillonex::log
