// StreamTime: the time stamps of the camera's samples, in the graph's stream
// time (the reference clock's time minus the start time Run was given).
//
// A renderer presents each sample when its stream time comes. The camera
// used to stamp samples with the time since its push thread started (at
// Pause), which runs ahead of stream time by the time between Pause and
// Run: each Receive then waited that long in the renderer, so graphs with a
// renderer and a clock (Sample Grabber + Null Renderer, as simple capture
// programs build them) got a few pictures a second. A live source stamps a
// sample with the moment it was captured, which in stream time is "now".
//
// Shared by the filter (which sets the clock and the run start) and its
// push thread (which stamps); every member is safe to use from both.
// Without a clock, or while paused, the time since the push thread started
// stands in. Stamps never repeat or go back.
#pragma once

#include <atomic>
#include <chrono>
#include <memory>
#include <mutex>
#include <utility>

#include "camera/com_base.h"
#include "vcam/dshow_headers.h"

namespace quillonex::vcam {

class StreamTime {
 public:
  // The graph's clock (null: none); set before streaming starts.
  void set_clock(camera::ComPtr<IReferenceClock> clock);
  // Run(start): stream time is the clock's time minus `start` from now on.
  void run(REFERENCE_TIME start);
  // Pause or Stop: no stream time until the next run.
  void pause();

  // The next sample's start and stop (start + duration), in 100-ns units.
  // Called by the push thread only.
  std::pair<REFERENCE_TIME, REFERENCE_TIME> next(REFERENCE_TIME duration);

 private:
  std::mutex mutex_;  // guards clock_
  camera::ComPtr<IReferenceClock> clock_;
  std::atomic<bool> running_{false};
  std::atomic<REFERENCE_TIME> run_start_{0};
  // Push thread only.
  std::chrono::steady_clock::time_point created_ = std::chrono::steady_clock::now();
  REFERENCE_TIME previous_start_ = -1;
};

using SharedStreamTime = std::shared_ptr<StreamTime>;

}  // namespace quillonex::vcam
