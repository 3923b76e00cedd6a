/*
 * Spawns a server, learns its port from its first output line and reads its CPU time and memory
 * from /proc. start() wraps the process id in an object as soon as the spawn succeeds, so each
 * later failure return also ends the child. Moving hands that duty on by setting the source's id
 * to -1, which makes its destructor do nothing.
 */
#include "forwarder_process.h"

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <optional>
#include <thread>

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace quillonex::bench {
namespace {

// The first line the child prints, read within `limit`.
std::optional<std::string> first_line(int fd, std::chrono::milliseconds limit) {
  std::string line;
  const auto deadline = std::chrono::steady_clock::now() + limit;
  while (std::chrono::steady_clock::now() < deadline) {
    // Waiting at most 100 ms at a time lets the loop check its deadline even if the child stays
    // silent.
    pollfd wait{fd, POLLIN, 0};
    if (::poll(&wait, 1, 100) <= 0) continue;
    char c = 0;
    // End of file lands here too, so a child that exits without printing a line fails at once
    // rather than at the deadline.
    if (::read(fd, &c, 1) != 1) return std::nullopt;
    if (c == '\n') return line;
    line += c;
  }
  return std::nullopt;
}

// Sum of the run times of every thread of `pid`, in nanoseconds.
double scheduled_seconds(const std::string& pid) {
  double total_ns = 0;
  std::error_code error;
  // With the error code, a process that is gone gives an empty listing and a total of 0.
  for (const auto& task : std::filesystem::directory_iterator("/proc/" + pid + "/task", error)) {
    std::ifstream stat(task.path() / "schedstat");
    double run_ns = 0;
    // The first field is the thread's time on the CPU. A thread that ends before its file is read
    // adds nothing.
    if (stat >> run_ns) total_ns += run_ns;
  }
  return total_ns / 1e9;
}

}  // namespace

Result<ForwarderProcess, std::string> ForwarderProcess::start(const std::vector<std::string>& argv) {
  int out[2];
  // Close-on-exec keeps both pipe ends out of the child; the copy that dup2 makes as its standard
  // output lacks the flag and stays open.
  if (::pipe2(out, O_CLOEXEC) != 0) return unexpected(std::string("pipe failed"));
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, out[1], 1);
  posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
  std::vector<char*> args;
  // The pointers refer to argv's own strings, which outlive the spawn call.
  for (const std::string& arg : argv) args.push_back(const_cast<char*>(arg.c_str()));
  args.push_back(nullptr);
  posix_spawnattr_t attributes;
  posix_spawnattr_init(&attributes);
  posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSID);  // a session of its own, like a server
  pid_t pid = -1;
  const int spawned = ::posix_spawn(&pid, args[0], &actions, &attributes, args.data(), environ);
  posix_spawnattr_destroy(&attributes);
  posix_spawn_file_actions_destroy(&actions);
  ::close(out[1]);
  if (spawned != 0) {
    ::close(out[0]);
    return unexpected("cannot start " + argv[0]);
  }
  ForwarderProcess child(pid, 0);  // from here on, ended by its destructor
  const auto line = first_line(out[0], std::chrono::seconds(10));
  ::close(out[0]);  // the child's later output goes nowhere (it prints nothing more)
  unsigned port = 0;
  // Text after the number is ignored, and the range check keeps the cast to 16 bits from changing
  // the value.
  if (!line || std::sscanf(line->c_str(), "listening on tcp %u", &port) != 1 || port == 0 || port > 65535) {
    return unexpected(argv[0] + " did not announce its port");
  }
  child.port_ = static_cast<std::uint16_t>(port);
  return child;
}

ForwarderProcess::ForwarderProcess(ForwarderProcess&& other) noexcept : pid_(other.pid_), port_(other.port_) {
  other.pid_ = -1;
}

ForwarderProcess::~ForwarderProcess() {
  if (pid_ <= 0) return;
  ::kill(pid_, SIGTERM);
  // Up to 50 checks 100 ms apart; the successful one also reaps the child.
  for (int i = 0; i < 50; ++i) {
    if (::waitpid(pid_, nullptr, WNOHANG) == pid_) return;
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  ::kill(pid_, SIGKILL);
  ::waitpid(pid_, nullptr, 0);
}

double ForwarderProcess::cpu_seconds() const { return scheduled_seconds(std::to_string(pid_)); }

std::uint64_t ForwarderProcess::resident_bytes() const {
  std::ifstream status("/proc/" + std::to_string(pid_) + "/status");
  std::string key;
  while (status >> key) {
    if (key == "VmRSS:") {
      // The kernel reports this figure in KiB, so 2,048 becomes 2,097,152 bytes.
      std::uint64_t kib = 0;
      status >> kib;
      return kib * 1024;
    }
  }
  return 0;
}

double own_cpu_seconds() { return scheduled_seconds("self"); }

}  // namespace quillonex::bench
