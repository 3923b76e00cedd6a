// A local user who binds our single-instance name first must not keep us
// from starting.
#include "platform/single_instance.h"

#include <signal.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <string>

#include <gtest/gtest.h>

namespace quillonex::platform {
namespace {

// Runs a process as `uid` that listens on the abstract name `text` until killed.
pid_t squat(const std::string& text, uid_t uid) {
  int ready[2];
  if (::pipe(ready) != 0) return -1;
  const pid_t child = ::fork();
  if (child == 0) {
    ::close(ready[0]);
    if (::setuid(uid) != 0) ::_exit(1);
    const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    // Byte 0 of sun_path stays zero, which marks a Linux abstract name: it lives outside the file
    // system and needs no terminator.
    std::memcpy(address.sun_path + 1, text.data(), text.size());
    // The length is part of an abstract name. With sun_path at offset 2, a 10-character text gives
    // 2 + 1 + 10 = 13; the full structure size would bind a different, zero-padded name.
    const auto length = static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + 1 + text.size());
    if (::bind(fd, reinterpret_cast<const sockaddr*>(&address), length) != 0 || ::listen(fd, 8) != 0) ::_exit(1);
    // Sent only after listen() succeeded, so the parent goes on once the name is taken.
    [[maybe_unused]] const auto written = ::write(ready[1], "r", 1);
    for (;;) ::pause();
  }
  ::close(ready[1]);
  char byte = 0;
  // If the child exits early, the last write end closes and read returns 0 instead of blocking.
  const bool listening = ::read(ready[0], &byte, 1) == 1;
  ::close(ready[0]);
  if (!listening) {
    ::waitpid(child, nullptr, 0);
    return -1;
  }
  return child;
}

TEST(SingleInstanceStranger, ANameHeldByAnotherUserDoesNotStopUs) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to run a process as another user";
  const std::string name =
      "Quillonex_Test_Squatted_" + std::to_string(std::chrono::steady_clock::now().time_since_epoch().count());
  const pid_t squatter = squat(name + "." + std::to_string(::getuid()), 65534);
  ASSERT_GT(squatter, 0);
  auto instance = SingleInstance::acquire(name);
  ::kill(squatter, SIGKILL);
  ::waitpid(squatter, nullptr, 0);
  // Checked after the squatter is killed and reaped, so a failure here leaves no process behind.
  ASSERT_TRUE(instance);
  EXPECT_FALSE(instance->take_activation_request());
}

}  // namespace
}  // namespace quillonex::platform
