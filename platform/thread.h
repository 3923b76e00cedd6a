// Threads with a chosen stack size (std::thread cannot set one). The worker
// of the asynchronous run time runs on a 1 MiB stack.
#pragma once

#include <cstddef>
#include <functional>
#include <memory>
#include <string_view>

namespace quillonex::platform {

// A started thread, joined by the destructor (the function must end by then).
class SizedThread {
 public:
  virtual ~SizedThread() = default;
};

// Starts `body` on a new thread with `stack_bytes` of stack, named `name`
// where the system supports names. nullptr when the thread cannot start.
std::unique_ptr<SizedThread> start_thread(std::size_t stack_bytes, std::string_view name, std::function<void()> body);

}  // namespace quillonex::platform
