#include "platform/process.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <utility>
#include <system_error>

extern char** environ;

namespace quillonex::platform {
namespace {

using Clock = std::chrono::steady_clock;

// How often a quiet run looks whether the program has exited: the pipes can
// stay open after the exit (a server the program started inherits them).
constexpr int kExitCheckMs = 10;

std::string system_text(int error) {
  return std::error_code(error, std::system_category()).message() + " (os error " + std::to_string(error) + ")";
}

// A file descriptor closed by its destructor.
class Fd {
 public:
  Fd() = default;
  explicit Fd(int fd) : fd_(fd) {}
  Fd(Fd&& other) noexcept : fd_(other.release()) {}
  Fd& operator=(Fd&& other) noexcept {
    if (this != &other) {
      reset();
      fd_ = other.release();
    }
    return *this;
  }
  ~Fd() { reset(); }
  int get() const { return fd_; }
  int release() { return std::exchange(fd_, -1); }
  void reset() {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
  }

 private:
  int fd_ = -1;
};

struct Pipe {
  Fd read_end;
  Fd write_end;
};

Result<Pipe, int> make_pipe() {
  int fds[2];
  if (::pipe2(fds, O_CLOEXEC) != 0) return unexpected(errno);
  Pipe pipe{Fd(fds[0]), Fd(fds[1])};
  ::fcntl(pipe.read_end.get(), F_SETFL, ::fcntl(pipe.read_end.get(), F_GETFL) | O_NONBLOCK);
  return pipe;
}

// posix_spawn's attribute and file-action objects, destroyed on scope exit.
struct SpawnSettings {
  posix_spawn_file_actions_t actions;
  posix_spawnattr_t attributes;
  SpawnSettings() {
    posix_spawn_file_actions_init(&actions);
    posix_spawnattr_init(&attributes);
  }
  ~SpawnSettings() {
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attributes);
  }
  SpawnSettings(const SpawnSettings&) = delete;
  SpawnSettings& operator=(const SpawnSettings&) = delete;
};

// Reads what is waiting on `fd` into `out`; false once the pipe has closed.
bool drain(int fd, std::string& out) {
  char chunk[16384];
  for (;;) {
    const ssize_t n = ::read(fd, chunk, sizeof chunk);
    if (n > 0) {
      out.append(chunk, static_cast<std::size_t>(n));
      continue;
    }
    if (n == 0) return false;
    if (errno == EINTR) continue;
    return errno == EAGAIN || errno == EWOULDBLOCK;
  }
}

int exit_code_of(int status) {
  if (WIFEXITED(status)) return WEXITSTATUS(status);
  if (WIFSIGNALED(status)) return 128 + WTERMSIG(status);
  return -1;
}

}  // namespace

Result<ProcessOutput, ProcessFailure> run_process(const std::filesystem::path& program,
                                                  const std::vector<std::string>& arguments,
                                                  std::chrono::milliseconds time_limit) {
  auto out_pipe = make_pipe();
  auto err_pipe = make_pipe();
  if (!out_pipe) return unexpected(ProcessFailure{ProcessFailure::Kind::kStartFailed, system_text(out_pipe.error())});
  if (!err_pipe) return unexpected(ProcessFailure{ProcessFailure::Kind::kStartFailed, system_text(err_pipe.error())});

  SpawnSettings settings;
  posix_spawn_file_actions_addopen(&settings.actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_adddup2(&settings.actions, out_pipe->write_end.get(), STDOUT_FILENO);
  posix_spawn_file_actions_adddup2(&settings.actions, err_pipe->write_end.get(), STDERR_FILENO);
  // Nothing else of ours: a tool that leaves a server behind (adb does) would
  // otherwise keep our sockets, such as the discovery port, bound after we exit.
  posix_spawn_file_actions_addclosefrom_np(&settings.actions, STDERR_FILENO + 1);
  // Its own process group, so that a time-out also ends what it started; the
  // signals this process ignores or blocks are restored for it.
  sigset_t defaults;
  sigemptyset(&defaults);
  for (int signal : {SIGPIPE, SIGINT, SIGTERM, SIGHUP, SIGQUIT, SIGCHLD}) sigaddset(&defaults, signal);
  sigset_t no_mask;
  sigemptyset(&no_mask);
  posix_spawnattr_setpgroup(&settings.attributes, 0);
  posix_spawnattr_setsigdefault(&settings.attributes, &defaults);
  posix_spawnattr_setsigmask(&settings.attributes, &no_mask);
  posix_spawnattr_setflags(&settings.attributes,
                           POSIX_SPAWN_SETPGROUP | POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK);

  std::string path = program.string();
  std::vector<std::string> argv_storage;
  argv_storage.reserve(arguments.size() + 1);
  argv_storage.push_back(path);
  argv_storage.insert(argv_storage.end(), arguments.begin(), arguments.end());
  std::vector<char*> argv;
  for (auto& argument : argv_storage) argv.push_back(argument.data());
  argv.push_back(nullptr);

  pid_t pid = -1;
  const int spawn_error = posix_spawn(&pid, path.c_str(), &settings.actions, &settings.attributes, argv.data(), environ);
  out_pipe->write_end.reset();
  err_pipe->write_end.reset();
  if (spawn_error != 0) return unexpected(ProcessFailure{ProcessFailure::Kind::kStartFailed, system_text(spawn_error)});

  ProcessOutput output;
  const auto deadline = Clock::now() + time_limit;
  bool out_open = true;
  bool err_open = true;
  for (;;) {
    int status = 0;
    const pid_t waited = ::waitpid(pid, &status, WNOHANG);
    if (waited == pid) {
      // Whatever it wrote before exiting is in the pipes now.
      if (out_open) drain(out_pipe->read_end.get(), output.standard_output);
      if (err_open) drain(err_pipe->read_end.get(), output.standard_error);
      output.exit_code = exit_code_of(status);
      return output;
    }
    if (waited < 0 && errno != EINTR) {
      const int error = errno;
      ::kill(-pid, SIGKILL);
      return unexpected(ProcessFailure{ProcessFailure::Kind::kFailed, system_text(error)});
    }
    const auto now = Clock::now();
    if (now >= deadline) {
      ::kill(-pid, SIGKILL);
      ::kill(pid, SIGKILL);
      while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
      }
      return unexpected(ProcessFailure{ProcessFailure::Kind::kTimedOut, {}});
    }
    pollfd fds[2];
    nfds_t count = 0;
    if (out_open) fds[count++] = {out_pipe->read_end.get(), POLLIN, 0};
    if (err_open) fds[count++] = {err_pipe->read_end.get(), POLLIN, 0};
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - now).count();
    const int wait_ms = static_cast<int>(std::min<long long>(left + 1, kExitCheckMs));
    if (count == 0) {
      ::poll(nullptr, 0, wait_ms);
      continue;
    }
    if (::poll(fds, count, wait_ms) <= 0) continue;
    if (out_open) out_open = drain(out_pipe->read_end.get(), output.standard_output);
    if (err_open) err_open = drain(err_pipe->read_end.get(), output.standard_error);
  }
}

}  // namespace quillonex::platform
