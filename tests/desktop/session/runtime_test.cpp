#include "desktop/session/runtime.h"

#include <gtest/gtest.h>

#include <asio/post.hpp>
#include <asio/steady_timer.hpp>

#include <future>
#include <pthread.h>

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

TEST(AsyncRuntime, DestructionWaitsForShortTasksAndAbandonsEndlessOnes) {
  bool ran = false;
  {
    auto runtime = AsyncRuntime::start();
    ASSERT_TRUE(runtime);
    auto timer = std::make_shared<asio::steady_timer>((*runtime)->executor(), std::chrono::milliseconds(50));
    timer->async_wait([&ran, timer](const asio::error_code&) { ran = true; });
    runtime->reset();
  }
  EXPECT_TRUE(ran);

  auto runtime = AsyncRuntime::start(std::chrono::milliseconds(50));
  ASSERT_TRUE(runtime);
  auto endless = std::make_shared<asio::steady_timer>((*runtime)->executor(), std::chrono::hours(1));
  endless->async_wait([endless](const asio::error_code&) {});
  endless.reset();
  runtime->reset();  // returns after the grace period instead of waiting an hour
}

}  // namespace
}  // namespace quillonex
