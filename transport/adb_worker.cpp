#include "transport/adb_worker.h"

#include <asio/experimental/concurrent_channel.hpp>
#include <asio/this_coro.hpp>
#include <asio/use_awaitable.hpp>

namespace quillonex {

AdbWorker::AdbWorker(std::function<AdbTool()> locate) : locate_(std::move(locate)) {}

AdbWorker::~AdbWorker() {
  {
    std::lock_guard lock(mutex_);
    closing_ = true;
  }
  wake_.notify_all();
  // Jobs hold no reference to the worker, so this never runs on its thread.
  if (thread_.joinable()) thread_.join();
}

void AdbWorker::post(std::function<void()> job) {
  {
    std::lock_guard lock(mutex_);
    jobs_.push_back(std::move(job));
    if (!thread_.joinable()) thread_ = std::thread([this] { run_jobs(); });
  }
  wake_.notify_one();
}

void AdbWorker::run_jobs() {
  for (;;) {
    std::function<void()> job;
    {
      std::unique_lock lock(mutex_);
      wake_.wait(lock, [&] { return closing_ || !jobs_.empty(); });
      if (jobs_.empty()) return;  // closing, nothing left
      job = std::move(jobs_.front());
      jobs_.pop_front();
    }
    job();
  }
}

std::future<Result<std::vector<UsbPhone>, TransportError>> AdbWorker::list_phones() {
  auto promise = std::make_shared<std::promise<Result<std::vector<UsbPhone>, TransportError>>>();
  auto future = promise->get_future();
  post([this, promise] { promise->set_value(list_usb_phones(locate_())); });
  return future;
}

asio::awaitable<Status<TransportError>> AdbWorker::forward(const std::string& serial, std::uint16_t pc_port,
                                                           std::uint16_t phone_port,
                                                           std::unique_ptr<ForwardLease>& lease) {
  co_return co_await lease_route(Direction::Forward, serial, pc_port, phone_port, lease);
}

asio::awaitable<Status<TransportError>> AdbWorker::reverse(const std::string& serial, std::uint16_t phone_port,
                                                           std::uint16_t pc_port,
                                                           std::unique_ptr<ForwardLease>& lease) {
  co_return co_await lease_route(Direction::Reverse, serial, phone_port, pc_port, lease);
}

asio::awaitable<Status<TransportError>> AdbWorker::lease_route(Direction direction, const std::string& serial,
                                                               std::uint16_t listening_port,
                                                               std::uint16_t target_port,
                                                               std::unique_ptr<ForwardLease>& lease) {
  using Channel = asio::experimental::concurrent_channel<void(asio::error_code, Status<TransportError>)>;
  auto answer = std::make_shared<Channel>(co_await asio::this_coro::executor, 1);
  std::uint64_t id = 0;
  {
    std::lock_guard lock(mutex_);
    id = next_lease_id_++;
  }
  lease = std::make_unique<ForwardLease>(shared_from_this(), direction, serial, listening_port, id);
  post([this, answer, direction, serial, listening_port, target_port, id] {
    port_owner_[{direction, listening_port}] = id;
    const AdbTool tool = locate_();
    answer->try_send(asio::error_code{}, direction == Direction::Forward
                                             ? adb_forward(tool, serial, listening_port, target_port)
                                             : adb_reverse(tool, serial, listening_port, target_port));
  });
  co_return co_await answer->async_receive(asio::use_awaitable);
}

void AdbWorker::remove_route(Direction direction, std::string serial, std::uint16_t listening_port,
                             std::uint64_t id) {
  post([this, direction, serial = std::move(serial), listening_port, id] {
    const auto owner = port_owner_.find({direction, listening_port});
    if (owner == port_owner_.end() || owner->second != id) return;  // taken again since
    port_owner_.erase(owner);
    if (direction == Direction::Forward) {
      adb_forward_remove(locate_(), serial, listening_port);
    } else {
      adb_reverse_remove(locate_(), serial, listening_port);
    }
  });
}

AdbWorker::ForwardLease::~ForwardLease() { worker_->remove_route(direction_, std::move(serial_), port_, id_); }

}  // namespace quillonex
