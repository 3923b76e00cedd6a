#include "desktop/session/runtime.h"

#include "platform/log.h"

namespace quillonex {

AsyncRuntime::AsyncRuntime(std::chrono::milliseconds shutdown_grace)
    : io_(std::make_unique<asio::io_context>(1)), work_(asio::make_work_guard(*io_)), shutdown_grace_(shutdown_grace) {}

Result<std::unique_ptr<AsyncRuntime>, std::string> AsyncRuntime::start(std::chrono::milliseconds shutdown_grace) {
  std::unique_ptr<AsyncRuntime> runtime(new AsyncRuntime(shutdown_grace));
  AsyncRuntime* self = runtime.get();
  runtime->worker_ = platform::start_thread(kWorkerStackBytes, "quillonex-rt", [self] { self->run_worker(); });
  if (!runtime->worker_) return unexpected(std::string("cannot start the run time's worker thread"));
  return runtime;
}

void AsyncRuntime::run_worker() {
  // A task that throws must not take the worker down with it.
  for (;;) {
    try {
      io_->run();
      break;
    } catch (const std::exception& e) {
      log::get("quillonex_desktop")->error("task failed on the run time: {}", e.what());
    } catch (...) {
      log::get("quillonex_desktop")->error("task failed on the run time: an exception of an unknown type");
    }
  }
  std::lock_guard lock(mutex_);
  worker_returned_ = true;
  worker_done_.notify_all();
}

AsyncRuntime::~AsyncRuntime() { (void)shut_down(); }

bool AsyncRuntime::shut_down() {
  if (finished_in_order_) return *finished_in_order_;
  work_.reset();
  bool returned = false;
  {
    std::unique_lock lock(mutex_);
    returned = worker_done_.wait_for(lock, shutdown_grace_, [this] { return worker_returned_; });
  }
  if (!returned) io_->stop();
  worker_.reset();  // joins
  if (!returned) {
    log::get("quillonex_desktop")->debug("run time ended with tasks still pending; they are abandoned");
    // Nothing runs the context any more, so its pending tasks never resume:
    // destroying it destroys their handlers and coroutine frames here, on the
    // owner's thread, releasing what they hold (sockets, buffers).
    io_.reset();
  }
  finished_in_order_ = returned;
  return returned;
}

}  // namespace quillonex
