// A place where a TCP connect gets no answer, as at an address that swallows
// TCP (a host that is gone, a firewall that drops): a network namespace of
// the test's own whose loopback drops every SYN to one port. On loopback
// outside it a SYN is always answered (accepted or refused).
//
// A network namespace belongs to a thread: run_without_syn_answers makes one
// on a thread of its own, runs `body` there (sockets opened by it live in the
// namespace) and joins. The namespace goes with the thread and its sockets;
// nothing is left on the machine. Needs root and the nft tool.
#pragma once

#include <sched.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <optional>
#include <string>
#include <thread>

namespace quillonex::test_support {

// An address in that namespace nobody will ever answer a connect to; other
// ports of its loopback behave as usual.
inline constexpr const char* kUnansweredAddress = "127.0.0.1";
inline constexpr unsigned short kUnansweredPort = 4747;

// Runs `body` inside the namespace; the reason when it could not be made
// (and `body` did not run), for the test's skip message.
inline std::optional<std::string> run_without_syn_answers(const std::function<void()>& body) {
  if (::geteuid() != 0) return "making a network namespace needs root";
  std::optional<std::string> unavailable;
  std::thread runner([&] {
    if (::unshare(CLONE_NEWNET) != 0) {
      unavailable = std::string("cannot make a network namespace: ") + std::strerror(errno);
      return;
    }
    // Programs started from this thread inherit its namespace.
    const std::string setup =
        "ip link set lo up && nft 'add table inet quillonex_test; "
        "add chain inet quillonex_test input { type filter hook input priority 0; }; "
        "add rule inet quillonex_test input tcp dport " + std::to_string(kUnansweredPort) +
        " tcp flags & (syn | ack) == syn drop'";
    if (std::system(setup.c_str()) != 0) {
      unavailable = "cannot bring up loopback or drop SYNs there (needs `ip` and `nft`)";
      return;
    }
    body();
  });
  runner.join();
  return unavailable;
}

}  // namespace quillonex::test_support
