// The push thread of a running filter ("quillonex-vcam-push"): one sample per
// published picture (or placeholder), stamped in stream time with strictly
// increasing times (stream_time.h), delivered to the downstream input pin. It works only on its own
// references (input pin, allocator, a copy of the format, the running flag)
// and never takes the filter's lock.
//
// The filter starts it on Pause/Run and ends it by clearing the running flag,
// decommitting the allocator (which releases a GetBuffer that waits for a
// buffer the downstream filter still holds) and joining.
#pragma once

#include <atomic>
#include <memory>

#include "camera/com_base.h"
#include "platform/thread.h"
#include "vcam/dshow_headers.h"
#include "vcam/stream_time.h"
#include "vcam/video_format.h"

namespace quillonex::vcam {

using RunningFlag = std::shared_ptr<std::atomic<bool>>;

struct PushJob {
  camera::ComPtr<IMemInputPin> input;
  camera::ComPtr<IMemAllocator> allocator;
  VideoFormat format;
  RunningFlag running;
  SharedStreamTime stream_time;
};

// Owns the thread (platform/thread.h); joining waits for it to end.
class PushThread {
 public:
  PushThread() = default;
  PushThread(PushThread&&) noexcept = default;
  // Joins the thread this one held before taking the other's.
  PushThread& operator=(PushThread&&) noexcept = default;
  // The owner clears the running flag first; the thread then ends within
  // one wait (at most 40 ms) or at once if it waits in GetBuffer and the
  // allocator was decommitted.
  ~PushThread() = default;

  // Starts the thread; false when it could not be created.
  static bool start(PushJob job, PushThread& thread);

  explicit operator bool() const { return thread_ != nullptr; }
  void join() { thread_.reset(); }

 private:
  std::unique_ptr<platform::SizedThread> thread_;
};

}  // namespace quillonex::vcam
