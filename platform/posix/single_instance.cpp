#include "platform/single_instance.h"

#include <fcntl.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>
#include <utility>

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
  const std::string text = std::string(name) + "." + std::to_string(::getuid());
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

void ask_first_instance_to_activate(std::string_view name) {
  Fd socket(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
  if (!socket.valid()) return;
  const auto [address, length] = address_for(name);
  if (::connect(socket.get(), reinterpret_cast<const sockaddr*>(&address), length) != 0) return;
  // Best effort: a first instance that is still starting simply misses it.
  [[maybe_unused]] const ssize_t ignored = ::send(socket.get(), kActivate, sizeof(kActivate) - 1, MSG_NOSIGNAL);
}

}  // namespace

std::unique_ptr<SingleInstance> SingleInstance::acquire(std::string_view name) {
  Fd listener(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0));
  if (!listener.valid()) return nullptr;
  const auto [address, length] = address_for(name);
  if (::bind(listener.get(), reinterpret_cast<const sockaddr*>(&address), length) != 0 ||
      ::listen(listener.get(), 8) != 0) {
    ask_first_instance_to_activate(name);
    return nullptr;
  }
  return std::make_unique<PosixSingleInstance>(std::move(listener));
}

}  // namespace quillonex::platform
