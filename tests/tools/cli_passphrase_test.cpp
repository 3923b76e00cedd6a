// quillonex_cli takes the passphrase from places other users cannot see.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <cstdlib>
#include <fstream>

#include <nlohmann/json.hpp>

#include "child_process.h"
#include "platform/named_event.h"
#include "platform/shared_memory.h"

namespace quillonex {
namespace {

using testing::ChildProcess;
using Json = nlohmann::json;

const std::string kPhoneSim = QUILLONEX_BIN_DIR "/tools/phone_sim/quillonex_phone_sim";
const std::string kCli = QUILLONEX_BIN_DIR "/tools/cli/quillonex_cli";
const std::string kPassphrase = "room secret 7";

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
    const TestFiles files;
    ChildProcess sim({kPhoneSim, "--port", "0", "--bind", "127.0.0.1", "--size", "320x240", "--passphrase",
                      kPassphrase});
    const auto port = testing::announced_port(sim);
    ASSERT_TRUE(port);
    std::vector<std::string> argv = {kCli, "--json", "--no-audio", "--section", files.section, "--event",
                                     files.event, "wifi", "127.0.0.1:" + std::to_string(*port)};
    if (c.file_mode != 0) {
      std::ofstream(files.passphrase_file) << kPassphrase << "\n";
      ASSERT_EQ(::chmod(files.passphrase_file.c_str(), c.file_mode), 0);
      argv.insert(argv.end(), {"--passphrase-file", files.passphrase_file});
    }
    if (c.in_environment) ::setenv("QUILLONEX_PASSPHRASE", kPassphrase.c_str(), 1);
    ChildProcess cli(argv);
    ::unsetenv("QUILLONEX_PASSPHRASE");
    EXPECT_EQ(streams(cli), c.connects);
    const auto code = cli.stop(SIGTERM, std::chrono::seconds(10));
    if (c.connects) {
      EXPECT_EQ(code, 0);
    } else {
      EXPECT_EQ(code, 2);
    }
  }
}

}  // namespace
}  // namespace quillonex
