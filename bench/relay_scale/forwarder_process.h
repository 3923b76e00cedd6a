// A forwarding server started as a child process for the relay scale
// benchmark, so that its CPU time and memory can be read apart from the load
// generator's: Linux only (/proc).
//
// The child prints "listening on tcp P..." as its first line; its standard
// error goes to the null device (the relay logs every join). The object owns
// the child: the destructor ends it with SIGTERM (SIGKILL after 5 s) and
// reaps it. One thread uses it.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include <sys/types.h>

#include "base/result.h"

namespace quillonex::bench {

class ForwarderProcess {
 public:
  // Starts `argv` (argv[0] a path) and waits up to 10 s for its port.
  static Result<ForwarderProcess, std::string> start(const std::vector<std::string>& argv);
  ForwarderProcess(ForwarderProcess&& other) noexcept;
  ForwarderProcess& operator=(ForwarderProcess&&) = delete;
  ForwarderProcess(const ForwarderProcess&) = delete;
  ~ForwarderProcess();

  std::uint16_t port() const { return port_; }
  // CPU time of all the child's threads so far, in seconds (scheduler's account).
  double cpu_seconds() const;
  // Resident set size now, in bytes.
  std::uint64_t resident_bytes() const;

 private:
  ForwarderProcess(pid_t pid, std::uint16_t port) : pid_(pid), port_(port) {}
  pid_t pid_ = -1;
  std::uint16_t port_ = 0;
};

// The same two figures for this process.
double own_cpu_seconds();

}  // namespace quillonex::bench
