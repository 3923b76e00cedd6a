// A minimal DirectShow renderer for the virtual camera's Wine tests. Its one
// input pin accepts only RGB24 640 × 480, offers its own memory allocator
// (the allocator path the Sample Grabber does not exercise), has no
// allocator requirements (so the source uses its fallback properties),
// records what it receives and, on request, holds on to every sample.
//
// Created and released by the test thread; Receive runs on the camera's
// push thread, so the records are guarded by a mutex.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <vector>

#include "camera/com_base.h"
#include "vcam/dshow_headers.h"

namespace quillonex::vcam::testing {

struct SinkRecord {
  std::size_t samples = 0;
  // Samples whose bytes differ from the sample before: the pictures seen.
  std::size_t pictures = 0;
  std::vector<REFERENCE_TIME> starts;
  std::vector<bool> discontinuities;
  bool times_missing = false;
  std::vector<std::uint8_t> last_bytes;
};

class TestSink;

// Creates a sink; the caller owns the creation reference.
camera::ComPtr<IBaseFilter> create_test_sink(TestSink** sink);

class TestSink {
 public:
  virtual ~TestSink() = default;
  virtual IPin* input_pin() = 0;
  // Keeps every received sample (so the allocator runs dry) until release_held().
  virtual void hold_samples(bool hold) = 0;
  virtual void release_held() = 0;
  virtual IMemAllocator* notified_allocator() = 0;
  // Waits until a GetBuffer call on the sink's allocator is in progress
  // (the source waits for a buffer); false on time-out.
  virtual bool wait_for_buffer_request(std::chrono::milliseconds timeout) = 0;
  // Waits until `ready` holds for the record; false on time-out.
  virtual bool wait_until(const std::function<bool(const SinkRecord&)>& ready, std::chrono::milliseconds timeout) = 0;
  virtual SinkRecord snapshot() = 0;
};

}  // namespace quillonex::vcam::testing
