/*
 * Drives one io_context on a dedicated worker thread from start() until destruction.
 */
#include "desktop/runtime.h"

#include "platform/log.h"

namespace quillonex {

AsyncRuntime::AsyncRuntime() : work_(asio::make_work_guard(io_)) {}

Result<std::unique_ptr<AsyncRuntime>, std::string> AsyncRuntime::start() {
  std::unique_ptr<AsyncRuntime> runtime(new AsyncRuntime());
  AsyncRuntime* self = runtime.get();
  // The raw pointer stays valid because the object lives on the heap and its destructor joins the
  // worker before io_ goes away.
  runtime->worker_ = platform::start_thread(kWorkerStackBytes, "quillonex-rt", [self] {
    // A task that throws must not take the worker down with it.
    for (;;) {
      try {
        self->io_.run();
        return;
      } catch (const std::exception& e) {
        log::get("quillonex_desktop")->error("task failed on the run time: {}", e.what());
      }
    }
  });
  if (!runtime->worker_) return unexpected(std::string("cannot start the run time's worker thread"));
  return runtime;
}

AsyncRuntime::~AsyncRuntime() {
  work_.reset();
  // Must precede the join: it makes run() return without waiting for queued handlers.
  io_.stop();
  worker_.reset();  // joins
}

}  // namespace quillonex
