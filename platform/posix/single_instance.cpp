#include "platform/single_instance.h"

#include <fcntl.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>
#include <utility>

#include "platform/log.h"
#include "platform/posix/test_instance.h"

namespace quillonex::platform {
namespace {

constexpr char kActivate[] = "activate\n";

// A file descriptor owned by exactly one object.
class Fd {
 public:
  explicit Fd(int fd = -1) : fd_(fd) {}
  Fd(Fd&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}
  Fd& operator=(Fd&&) = delete;
  ~Fd() {
    if (fd_ >= 0) ::close(fd_);
  }
  int get() const { return fd_; }
  bool valid() const { return fd_ >= 0; }

 private:
  int fd_;
};

// The abstract socket address (leading NUL: no file, gone with the process).
std::pair<sockaddr_un, socklen_t> address_for(std::string_view name) {
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  const std::string text = std::string(name) + "." + std::to_string(::getuid()) + posix::test_instance_suffix();
  const std::size_t length = std::min(text.size(), sizeof(address.sun_path) - 1);
  std::memcpy(address.sun_path + 1, text.data(), length);
  return {address, static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + 1 + length)};
}

class PosixSingleInstance final : public SingleInstance {
 public:
  explicit PosixSingleInstance(Fd listener) : listener_(std::move(listener)) {}

  bool take_activation_request() override {
    bool requested = false;
    for (;;) {
      if (!listener_.valid()) break;
      Fd client(::accept4(listener_.get(), nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK));
      if (!client.valid()) break;
      // Only a peer of our own user can reach an abstract socket named with our
      // uid, but we still check: another user's process must not raise us.
      ucred credentials{};
      socklen_t size = sizeof(credentials);
      if (::getsockopt(client.get(), SOL_SOCKET, SO_PEERCRED, &credentials, &size) != 0 ||
          credentials.uid != ::getuid()) {
        continue;
      }
      char buffer[sizeof(kActivate)] = {};
      // The request is written before the peer's connect returns to it, but
      // give a slow peer a moment rather than drop its request.
      for (int attempt = 0; attempt < 50; ++attempt) {
        const ssize_t n = ::recv(client.get(), buffer, sizeof(buffer) - 1, 0);
        if (n > 0 || (n < 0 && errno != EAGAIN && errno != EINTR) || n == 0) break;
        ::usleep(1000);
      }
      if (std::strcmp(buffer, kActivate) == 0) requested = true;
    }
    return requested;
  }

 private:
  Fd listener_;
};

// Who holds the name we could not bind.
enum class Holder { Ours, Stranger };

// Asks the holder of `name` to come forward when it runs as our user. Any
// local user can bind an abstract name first, so the holder's credentials
// decide: a stranger (or a holder that cannot be reached or identified) is
// never taken for our first instance.
Holder ask_first_instance_to_activate(std::string_view name) {
  Fd socket(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
  if (!socket.valid()) return Holder::Stranger;
  const auto [address, length] = address_for(name);
  if (::connect(socket.get(), reinterpret_cast<const sockaddr*>(&address), length) != 0) return Holder::Stranger;
  ucred credentials{};
  socklen_t size = sizeof(credentials);
  if (::getsockopt(socket.get(), SOL_SOCKET, SO_PEERCRED, &credentials, &size) != 0 ||
      credentials.uid != ::getuid()) {
    return Holder::Stranger;
  }
  // Best effort: a first instance that is still starting simply misses it.
  [[maybe_unused]] const ssize_t ignored = ::send(socket.get(), kActivate, sizeof(kActivate) - 1, MSG_NOSIGNAL);
  return Holder::Ours;
}

}  // namespace

std::unique_ptr<SingleInstance> SingleInstance::acquire(std::string_view name) {
  Fd listener(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0));
  if (!listener.valid()) return nullptr;
  const auto [address, length] = address_for(name);
  if (::bind(listener.get(), reinterpret_cast<const sockaddr*>(&address), length) != 0 ||
      ::listen(listener.get(), 8) != 0) {
    if (ask_first_instance_to_activate(name) == Holder::Ours) return nullptr;
    // Not ours: start anyway, without activation requests (a later start of
    // ours runs beside this one rather than not at all).
    log::get("quillonex_platform")
        ->warn("the single-instance name is held by another user's process; starting without it");
    return std::make_unique<PosixSingleInstance>(Fd());
  }
  return std::make_unique<PosixSingleInstance>(std::move(listener));
}

}  // namespace quillonex::platform
