// The command line of the headless front end: the common options are taken
// before or after the subcommand, and both orders give the same settings.
#include "tools/cli/cli_options.h"

#include <gtest/gtest.h>

#include <string>
#include <variant>
#include <vector>

namespace quillonex::cli {
namespace {

// Feeds argument lists to the command-line parser and checks what comes back: a CliSettings when
// the line is accepted, an int when it is refused. The helper takes its list by value and puts the
// program name in front, so that the tests spell only what a user would type after it. The
// pointers are collected after that insertion, because it may move the strings they point into.
// They stay valid for the call, as the list lives until the helper returns.
std::variant<CliSettings, int> parse(std::vector<std::string> arguments) {
  arguments.insert(arguments.begin(), "quillonex_cli");
  std::vector<char*> argv;
  for (auto& argument : arguments) argv.push_back(argument.data());
  return parse_command_line(static_cast<int>(argv.size()), argv.data());
}

struct OrderCase {
  const char* what;
  std::vector<std::string> arguments;
};

TEST(CliOptions, CommonOptionsAreTakenBeforeOrAfterTheSubcommand) {
  // The passphrase option follows "wifi" in all three orders because it belongs to that
  // subcommand; placed in front of it, it is refused, as the last test shows.
  const OrderCase cases[] = {
      {"before", {"--json", "--no-audio", "--seconds", "2.5", "--section", "S", "--event", "E", "wifi", "192.168.1.5",
                  "--passphrase", "pw"}},
      {"after", {"wifi", "192.168.1.5", "--json", "--no-audio", "--seconds", "2.5", "--section", "S", "--event", "E",
                 "--passphrase", "pw"}},
      {"mixed", {"--no-audio", "wifi", "--json", "192.168.1.5", "--passphrase", "pw", "--seconds", "2.5", "--section",
                 "S", "--event", "E"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    auto parsed = parse(c.arguments);
    ASSERT_TRUE(std::holds_alternative<CliSettings>(parsed));
    const auto& settings = std::get<CliSettings>(parsed);
    EXPECT_TRUE(settings.json);
    EXPECT_FALSE(settings.request.options.stream_audio);
    // Video is not mentioned on the command line, so this shows that --no-audio switches off the
    // sound alone.
    EXPECT_TRUE(settings.request.options.stream_video);
    EXPECT_DOUBLE_EQ(settings.seconds, 2.5);
    EXPECT_EQ(settings.frame_names.section, "S");
    EXPECT_EQ(settings.frame_names.event, "E");
    const auto* wifi = std::get_if<desktop::WifiConnect>(&settings.request.kind);
    ASSERT_NE(wifi, nullptr);
    EXPECT_EQ(wifi->address, "192.168.1.5:7878");
    EXPECT_EQ(wifi->passphrase, "pw");
  }
}

TEST(CliOptions, ServerTakesCommonOptionsAfterItsOwn) {
  auto parsed = parse({"server", "--port", "9000", "--no-e2ee", "--no-vcam", "--json"});
  ASSERT_TRUE(std::holds_alternative<CliSettings>(parsed));
  const auto& settings = std::get<CliSettings>(parsed);
  // Here --json comes last, after three options of the server subcommand, and must still reach the
  // common settings.
  EXPECT_TRUE(settings.json);
  EXPECT_FALSE(settings.virtual_camera_output);
  const auto* server = std::get_if<desktop::WifiServerConnect>(&settings.request.kind);
  ASSERT_NE(server, nullptr);
  EXPECT_EQ(server->port, 9000);
  EXPECT_FALSE(server->wants_encryption);
}

TEST(CliOptions, UnknownOptionsAreStillRefusedInEitherPlace) {
  for (const auto& arguments : {std::vector<std::string>{"--bogus", "wifi", "192.168.1.5"},
                                std::vector<std::string>{"wifi", "192.168.1.5", "--bogus"},
                                // A subcommand's own option does not belong to the other one.
                                std::vector<std::string>{"server", "--port", "1", "wifi", "192.168.1.5"},
                                std::vector<std::string>{"--passphrase", "pw", "wifi", "192.168.1.5"}}) {
    auto parsed = parse(arguments);
    ASSERT_TRUE(std::holds_alternative<int>(parsed)) << arguments.front() << " " << arguments.back();
    // The int is the process's exit code, so a refusal must not be 0, which a calling script would
    // read as success.
    EXPECT_NE(std::get<int>(parsed), 0);
  }
}

}  // namespace
}  // namespace quillonex::cli
