// SingleInstance: makes sure one quillonex_desktop runs per user session.
//
// The first process claims a per-user name and keeps it for its whole life
// (the object owns it; destruction releases it). A later start finds the name
// taken, asks the first process to show its window, and gets nothing back: it
// should then exit with success without creating a window.
//   - Windows: the mutex "Local\Harbinova_SingleInstance_Mutex"; the later
//     start restores (if minimized) and foregrounds the window titled
//     "Harbinova", else "Harbinova Lite", itself.
//   - POSIX: an abstract Unix-domain socket named per user (and per test
//     instance, platform/posix/test_instance.h); the later start
//     connects and sends an activation request, which the first process picks
//     up with take_activation_request() from its frame loop.
#pragma once

#include <memory>
#include <string>
#include <string_view>

namespace quillonex::platform {

inline constexpr std::string_view kSingleInstanceName = "Harbinova_SingleInstance_Mutex";

class SingleInstance {
 public:
  virtual ~SingleInstance() = default;
  // Claims `name`; nullptr when another process holds it (and has been asked
  // to come forward). `name` is a parameter so tests can use their own.
  static std::unique_ptr<SingleInstance> acquire(std::string_view name = kSingleInstanceName);
  // True once for every activation request that arrived since the last call.
  // Never blocks. Main thread only.
  virtual bool take_activation_request() = 0;
};

}  // namespace quillonex::platform
