// quillonex_cli takes the passphrase from places other users cannot see.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <cstdlib>
#include <fstream>
#include <iostream>
#include <sstream>

#include <nlohmann/json.hpp>

#include "child_process.h"
#include "platform/named_event.h"
#include "platform/shared_memory.h"
#include "tools/cli/passphrase_source.h"

namespace quillonex {
namespace {

using testing::ChildProcess;
using Json = nlohmann::json;

// Checks where the command-line client gets its passphrase, first with real processes and then by
// calling the resolver directly. The process test starts a phone simulator that has the
// passphrase, hands the same one to the client by environment or file, and takes a streamed
// picture as proof that it arrived. The resolver test replaces standard input and the environment
// variable within the test process, and undoes both before it checks a result.
const std::string kPhoneSim = QUILLONEX_BIN_DIR "/tools/phone_sim/quillonex_phone_sim";
const std::string kCli = QUILLONEX_BIN_DIR "/tools/cli/quillonex_cli";
const std::string kPassphrase = "room secret 7";

// The process id keeps the names of parallel test processes apart. The names are the same for each
// case within one process, so the destructor has to remove the objects before the next case
// starts.
struct TestFiles {
  std::string section = "QxCliPassSect_" + std::to_string(::getpid());
  std::string event = "QxCliPassEvt_" + std::to_string(::getpid());
  std::string passphrase_file = "/tmp/qx_cli_passphrase_" + std::to_string(::getpid());
  ~TestFiles() {
    platform::SharedMemory::remove(section);
    platform::NamedEvent::remove(event);
    std::remove(passphrase_file.c_str());
  }
};

// True once the cli streams pictures, which needs the sealed frames to open.
bool streams(ChildProcess& cli) {
  // The 20 seconds apply to each line, not to the whole wait. Silence for that long and the end of
  // the output both give an empty line result, which ends the loop and counts as not streaming.
  while (auto line = cli.read_line(std::chrono::seconds(20))) {
    const Json json = Json::parse(*line, nullptr, false);
    if (json.value("type", "") == "stats" && json.value("frame_sequence", 0) > 0) return true;
    if (json.value("status", "") == "failed") return false;
  }
  return false;
}

TEST(CliPassphrase, ComesFromTheEnvironmentOrAPrivateFileButNotAnOpenOne) {
  struct Case {
    const char* name;
    bool in_environment;
    mode_t file_mode;  // 0: no file option
    bool connects;
  };
  const Case cases[] = {
      {"environment variable", true, 0, true},
      {"file only we can read", false, 0600, true},
      {"file others may read", false, 0644, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Declared before the two child processes, so it is destroyed after them: both have been
    // stopped by the time the section, event and file are removed.
    const TestFiles files;
    ChildProcess sim({kPhoneSim, "--port", "0", "--bind", "127.0.0.1", "--size", "320x240", "--passphrase",
                      kPassphrase});
    const auto port = testing::announced_port(sim);
    ASSERT_TRUE(port);
    std::vector<std::string> argv = {kCli, "--json", "--no-audio", "--section", files.section, "--event",
                                     files.event, "wifi", "127.0.0.1:" + std::to_string(*port)};
    if (c.file_mode != 0) {
      // The temporary stream is closed at the end of this statement, so the whole line is on disk
      // before the client starts.
      std::ofstream(files.passphrase_file) << kPassphrase << "\n";
      // The mode given to chmod is not filtered by the umask, so 0644 really leaves the file
      // readable by others, whatever the umask of the test run.
      ASSERT_EQ(::chmod(files.passphrase_file.c_str(), c.file_mode), 0);
      argv.insert(argv.end(), {"--passphrase-file", files.passphrase_file});
    }
    // The child receives its copy of the environment when it is spawned, so the variable is needed
    // only around the constructor. Unsetting it afterwards keeps it from reaching the file cases.
    if (c.in_environment) ::setenv("QUILLONEX_PASSPHRASE", kPassphrase.c_str(), 1);
    ChildProcess cli(argv);
    ::unsetenv("QUILLONEX_PASSPHRASE");
    EXPECT_EQ(streams(cli), c.connects);
    // This also works for a client that has already exited: until it is waited for, its process id
    // and exit status are kept, and stop() collects them.
    const auto code = cli.stop(SIGTERM, std::chrono::seconds(10));
    if (c.connects) {
      EXPECT_EQ(code, 0);
    } else {
      // A refused passphrase file gives 2, which differs from the 0 of a clean stop and is not
      // empty, as it would be had the client been killed.
      EXPECT_EQ(code, 2);
    }
  }
}

// One explicit source at most; it wins over the environment variable, and
// the line read from standard input loses its line end.
TEST(CliPassphrase, OneExplicitSourceWinsOverTheEnvironment) {
  struct Case {
    const char* name;
    cli::PassphraseSources sources;  // argument, file, standard input
    const char* standard_input;
    const char* environment;  // nullptr: unset
    bool refused;
    std::string expected;  // the passphrase, or the refusal's text
  };
  const std::string one_way = "give the passphrase one way: --passphrase, --passphrase-file or --passphrase-stdin";
  // In the CRLF case only "typed words" may remain: the carriage return goes along with the
  // newline, and the second line is not used. The last case names a file that does not exist but
  // expects the text about giving one way, so the conflict has to be reported rather than the
  // failed open.
  const Case cases[] = {
      {"nothing given", {std::nullopt, std::nullopt, false}, "", nullptr, false, ""},
      {"environment only", {std::nullopt, std::nullopt, false}, "", "from env", false, "from env"},
      {"argument over environment", {"from arg", std::nullopt, false}, "", "from env", false, "from arg"},
      {"standard input over environment, CRLF", {std::nullopt, std::nullopt, true}, "typed words\r\nnext line\n",
       "from env", false, "typed words"},
      {"standard input without a line end", {std::nullopt, std::nullopt, true}, "typed", nullptr, false, "typed"},
      {"argument and standard input", {"a", std::nullopt, true}, "b\n", nullptr, true, one_way},
      {"argument and file", {"a", "/nonexistent", false}, "", nullptr, true, one_way},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::istringstream typed(c.standard_input);
    // Replacing the buffer also clears the stream's state flags, so an end of input reached in one
    // case does not carry over into the next.
    std::streambuf* const saved = std::cin.rdbuf(typed.rdbuf());
    if (c.environment) ::setenv(cli::kPassphraseEnvironmentVariable, c.environment, 1);
    const auto resolved = cli::resolve_passphrase(c.sources);
    ::unsetenv(cli::kPassphraseEnvironmentVariable);
    // Restored before the assertions, since a failing ASSERT leaves the test at once and std::cin
    // would be left pointing into the destroyed string stream.
    std::cin.rdbuf(saved);
    ASSERT_EQ(resolved.has_value(), !c.refused) << (resolved ? *resolved : resolved.error());
    // Reading error() or the value is valid only because the ASSERT above has settled which of the
    // two is present.
    EXPECT_EQ(c.refused ? resolved.error() : *resolved, c.expected);
  }
}

}  // namespace
}  // namespace quillonex
