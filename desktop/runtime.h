// AsyncRuntime: the asynchronous run time of the receiver. One io_context
// run by exactly one worker thread with a 1 MiB stack; every network task,
// and the session's decoding and publishing, runs there.
//
// Created once at application creation, destroyed when the window closes:
// destruction stops the io_context (abandoning what still runs) and joins the
// worker. Thread-safe: executor() may be used from any thread.
#pragma once

#include <memory>

#include <asio/any_io_executor.hpp>
#include <asio/executor_work_guard.hpp>
#include <asio/io_context.hpp>

#include "platform/thread.h"
#include "protocol/result.h"

namespace quillonex {

inline constexpr std::size_t kWorkerStackBytes = 1'048'576;

class AsyncRuntime {
 public:
  // Fails with a text when the worker thread cannot start.
  static Result<std::unique_ptr<AsyncRuntime>, std::string> start();
  ~AsyncRuntime();
  AsyncRuntime(const AsyncRuntime&) = delete;
  AsyncRuntime& operator=(const AsyncRuntime&) = delete;

  asio::any_io_executor executor() { return io_.get_executor(); }
  asio::io_context& context() { return io_; }

 private:
  AsyncRuntime();
  asio::io_context io_{1};
  asio::executor_work_guard<asio::io_context::executor_type> work_;
  std::unique_ptr<platform::SizedThread> worker_;
};

}  // namespace quillonex
