// AsyncRuntime: the asynchronous run time of the receiver. One io_context
// run by exactly one worker thread with a 1 MiB stack; every network task,
// and the session's decoding and publishing, runs there.
//
// Created once when the program starts (the window program or the headless
// tool) and destroyed as it ends.
// Destruction lets the tasks still running finish for a short while (links
// drain and close in order); tasks that outlive that are abandoned: the worker
// is joined, then the io_context is destroyed on the owner's thread with their
// frames, unresumed; so a task must own (or share) what its frame refers to.
// Thread-safe: executor() may be used from any thread.
#pragma once

#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <optional>

#include <asio/any_io_executor.hpp>
#include <asio/executor_work_guard.hpp>
#include <asio/io_context.hpp>

#include "platform/thread.h"
#include "base/result.h"

namespace quillonex {

inline constexpr std::size_t kWorkerStackBytes = 1'048'576;

class AsyncRuntime {
 public:
  // Fails with a text when the worker thread cannot start.
  static Result<std::unique_ptr<AsyncRuntime>, std::string> start(
      std::chrono::milliseconds shutdown_grace = std::chrono::seconds(2));
  ~AsyncRuntime();
  AsyncRuntime(const AsyncRuntime&) = delete;
  AsyncRuntime& operator=(const AsyncRuntime&) = delete;

  // Valid until shut_down; nothing may be posted to it afterwards.
  asio::any_io_executor executor() { return io_->get_executor(); }
  asio::io_context& context() { return *io_; }

  // Lets the running tasks finish for the grace period, then ends the
  // worker. True when every task finished in time, false when some were
  // abandoned (their frames destroyed with the io_context). Called by the destructor unless called
  // before; later calls return the first outcome. Not thread-safe: called by
  // the owner's thread.
  bool shut_down();

 private:
  explicit AsyncRuntime(std::chrono::milliseconds shutdown_grace);
  void run_worker();

  std::unique_ptr<asio::io_context> io_;
  asio::executor_work_guard<asio::io_context::executor_type> work_;
  std::chrono::milliseconds shutdown_grace_;
  std::mutex mutex_;
  std::condition_variable worker_done_;
  bool worker_returned_ = false;
  std::optional<bool> finished_in_order_;  // set by shut_down
  std::unique_ptr<platform::SizedThread> worker_;
};

}  // namespace quillonex
