// LinkActivity: when a link last heard bytes from its peer.
#pragma once

#include <atomic>
#include <chrono>

namespace quillonex {

// When the last bytes came from the peer, whole frames or not: a link that
// still trickles a large picture through a lossy network is alive although
// no frame completes. Written by the reader, read by the session; both on
// the link's executor, but atomic so any thread may look.
class LinkActivity {
 public:
  using Clock = std::chrono::steady_clock;
  explicit LinkActivity(Clock::time_point start = Clock::now()) { note(start); }
  void note(Clock::time_point at) { last_byte_ns_.store(at.time_since_epoch().count(), std::memory_order_relaxed); }
  Clock::time_point last_byte() const {
    return Clock::time_point(Clock::duration(last_byte_ns_.load(std::memory_order_relaxed)));
  }

 private:
  std::atomic<Clock::rep> last_byte_ns_{0};
};

}  // namespace quillonex
