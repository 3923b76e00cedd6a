// AdbWorker: runs the Android debug bridge tool on a thread of its own, one
// command at a time in the order asked, so that neither the run time's only
// worker (the session's forward) nor the window's frame loop (listing,
// removing a forward) ever waits on the tool. Each run is still bounded by
// the tool's time limit (adb.h).
//
// Forwards (and reverses) are leases: the session task takes one for its USB
// link and the lease removes the forwarding when it is released, whatever
// ended the task (stop, failure, or a forward that only completed after
// Stop). A lease whose port was forwarded again by a newer lease since
// leaves it alone, so a session that replaces another on the same port keeps
// its forwarding.
//
// Owned by the session controller for the life of the application and shared
// with the tasks and leases it hands out. Thread-safe. The destructor runs
// the commands still queued (removals included), then joins its thread.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <future>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <asio/awaitable.hpp>

#include "transport/adb.h"

namespace quillonex {

class AdbWorker : public std::enable_shared_from_this<AdbWorker> {
 public:
  // `locate` is asked for the tool before every command (the user may
  // install it while the program runs).
  explicit AdbWorker(std::function<AdbTool()> locate = &AdbTool::locate);
  ~AdbWorker();
  AdbWorker(const AdbWorker&) = delete;
  AdbWorker& operator=(const AdbWorker&) = delete;

  // forward: a PC port leads to the phone; reverse: a phone port to the PC.
  enum class Direction { Forward, Reverse };

  // Removes the forwarding it stands for when released.
  class ForwardLease {
   public:
    // `port` is the listening end: the PC's for a forward, the phone's for a reverse.
    ForwardLease(std::shared_ptr<AdbWorker> worker, Direction direction, std::string serial, std::uint16_t port,
                 std::uint64_t id)
        : worker_(std::move(worker)), direction_(direction), serial_(std::move(serial)), port_(port), id_(id) {}
    ~ForwardLease();
    ForwardLease(const ForwardLease&) = delete;
    ForwardLease& operator=(const ForwardLease&) = delete;

   private:
    std::shared_ptr<AdbWorker> worker_;
    Direction direction_;
    std::string serial_;
    std::uint16_t port_;
    std::uint64_t id_;
  };

  // The USB phones, delivered through the future (the window polls it).
  std::future<Result<std::vector<UsbPhone>, TransportError>> list_phones();

  // Forwards `pc_port` to `phone_port` on `serial`, waiting on the calling
  // coroutine's executor (the references must outlive the wait). `lease` is set before the tool runs, so the
  // forwarding is removed even when the caller stops caring about the answer.
  asio::awaitable<Status<TransportError>> forward(const std::string& serial, std::uint16_t pc_port,
                                                  std::uint16_t phone_port,
                                                  std::unique_ptr<ForwardLease>& lease);
  // Lets the phone's `phone_port` reach the PC's `pc_port` (adb reverse), as forward() does otherwise.
  asio::awaitable<Status<TransportError>> reverse(const std::string& serial, std::uint16_t phone_port,
                                                  std::uint16_t pc_port, std::unique_ptr<ForwardLease>& lease);

  // Queues `job` behind the commands already waiting.
  void post(std::function<void()> job);

 private:
  void run_jobs();
  asio::awaitable<Status<TransportError>> lease_route(Direction direction, const std::string& serial,
                                                      std::uint16_t listening_port, std::uint16_t target_port,
                                                      std::unique_ptr<ForwardLease>& lease);
  void remove_route(Direction direction, std::string serial, std::uint16_t listening_port, std::uint64_t id);

  std::function<AdbTool()> locate_;
  std::mutex mutex_;
  std::condition_variable wake_;
  std::deque<std::function<void()>> jobs_;
  bool closing_ = false;
  std::thread thread_;  // started with the first job
  std::uint64_t next_lease_id_ = 1;
  // Worker thread only: the lease that last took each listening port.
  std::map<std::pair<Direction, std::uint16_t>, std::uint64_t> port_owner_;
};

}  // namespace quillonex
