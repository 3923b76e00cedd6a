#include "desktop/session/runtime.h"

#include <gtest/gtest.h>

#include <asio/post.hpp>
#include <asio/steady_timer.hpp>

#include <atomic>
#include <future>
#include <memory>
#include <pthread.h>
#include <stdexcept>

namespace quillonex {
namespace {

TEST(AsyncRuntime, RunsTasksOnOneWorkerWithAOneMebibyteStack) {
  auto runtime = AsyncRuntime::start();
  ASSERT_TRUE(runtime);
  std::promise<std::pair<std::thread::id, std::size_t>> seen;
  asio::post((*runtime)->executor(), [&seen] {
    pthread_attr_t attributes;
    std::size_t stack = 0;
    pthread_getattr_np(pthread_self(), &attributes);
    pthread_attr_getstacksize(&attributes, &stack);
    pthread_attr_destroy(&attributes);
    seen.set_value({std::this_thread::get_id(), stack});
  });
  const auto [worker, stack] = seen.get_future().get();
  EXPECT_TRUE(worker != std::this_thread::get_id());
  EXPECT_EQ(stack, kWorkerStackBytes);
}

TEST(AsyncRuntime, AHandlerThrowingAnyTypeLeavesTheWorkerRunning) {
  auto runtime = AsyncRuntime::start();
  ASSERT_TRUE(runtime);
  asio::post((*runtime)->executor(), [] { throw std::runtime_error("standard"); });
  asio::post((*runtime)->executor(), [] { throw 42; });
  std::promise<void> after;
  asio::post((*runtime)->executor(), [&after] { after.set_value(); });
  after.get_future().get();
  EXPECT_TRUE((*runtime)->shut_down());
}

// A task waiting on a timer. The timer is owned by its handler only, so it
// ends with the handler: on the worker when it fires, or with the io_context
// when the task is abandoned. `held` is something the task owns; it expires
// when the handler is destroyed.
struct TimerTask {
  std::shared_ptr<std::atomic<bool>> ran = std::make_shared<std::atomic<bool>>(false);
  std::weak_ptr<int> held;
};

TimerTask wait_on_timer(AsyncRuntime& runtime, std::chrono::steady_clock::duration delay) {
  TimerTask task;
  auto owned = std::make_shared<int>(0);
  task.held = owned;
  auto timer = std::make_shared<asio::steady_timer>(runtime.executor(), delay);
  timer->async_wait([ran = task.ran, timer, owned](const asio::error_code&) { ran->store(true); });
  return task;
}

TEST(AsyncRuntime, ShutdownWaitsForShortTasks) {
  auto runtime = AsyncRuntime::start(std::chrono::seconds(60));  // generous: it returns as soon as the task ends
  ASSERT_TRUE(runtime);
  const TimerTask task = wait_on_timer(**runtime, std::chrono::milliseconds(50));
  EXPECT_TRUE((*runtime)->shut_down());
  EXPECT_TRUE(task.ran->load());
  EXPECT_TRUE(task.held.expired());
  EXPECT_TRUE((*runtime)->shut_down());  // the first outcome stays
}

TEST(AsyncRuntime, ShutdownAbandonsEndlessTasksAfterTheGracePeriodAndReleasesThem) {
  auto runtime = AsyncRuntime::start(std::chrono::milliseconds(50));
  ASSERT_TRUE(runtime);
  const TimerTask task = wait_on_timer(**runtime, std::chrono::hours(1));
  // Returns after the grace period instead of waiting an hour, and says so.
  EXPECT_FALSE((*runtime)->shut_down());
  EXPECT_FALSE(task.ran->load());
  // The abandoned task never ran, but what it owned is released at once.
  EXPECT_TRUE(task.held.expired());
  runtime->reset();  // destruction after shut_down does not wait again
}

}  // namespace
}  // namespace quillonex
