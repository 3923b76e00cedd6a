// LiveWatch: new pictures are noticed from the sequence alone, and a
// sequence that stops moving turns stale after the bound and live again with
// the next picture.
#include "camera/live_watch.h"

#include <gtest/gtest.h>

namespace quillonex::camera {
namespace {

using namespace std::chrono_literals;
using Clock = LiveWatch::Clock;

TEST(LiveWatch, NoticesEveryNewSequenceOnce) {
  LiveWatch watch;
  const Clock::time_point t0{};
  EXPECT_FALSE(watch.has_new_picture()) << "nothing published yet";
  watch.observe(7, t0);
  EXPECT_TRUE(watch.has_new_picture()) << "the first picture seen is new";
  watch.delivered();
  watch.observe(7, t0 + 10ms);
  EXPECT_FALSE(watch.has_new_picture()) << "the same picture again";
  watch.observe(8, t0 + 33ms);
  EXPECT_TRUE(watch.has_new_picture());
  watch.delivered();
  watch.observe(1, t0 + 40ms);
  EXPECT_TRUE(watch.has_new_picture()) << "a restarted publisher numbers from 1 again";
  watch.delivered();
  watch.forget();
  watch.observe(1, t0 + 50ms);
  EXPECT_TRUE(watch.has_new_picture()) << "after no picture, the next one is new even with the same number";
}

TEST(LiveWatch, AStillSequenceIsStaleAfterTheBoundAndLiveWithTheNextPicture) {
  LiveWatch watch;
  const Clock::time_point t0{};
  EXPECT_FALSE(watch.is_stale(t0 + 1h)) << "no picture is not a stale one";
  watch.observe(5, t0);
  // Observed again and again without moving: the publisher is gone.
  watch.observe(5, t0 + LiveWatch::kStaleAfter - 1ms);
  EXPECT_FALSE(watch.is_stale(t0 + LiveWatch::kStaleAfter - 1ms));
  watch.observe(5, t0 + LiveWatch::kStaleAfter);
  EXPECT_TRUE(watch.is_stale(t0 + LiveWatch::kStaleAfter));
  watch.observe(6, t0 + 5s);
  EXPECT_FALSE(watch.is_stale(t0 + 5s));
  EXPECT_TRUE(watch.is_stale(t0 + 5s + LiveWatch::kStaleAfter));
  watch.forget();
  EXPECT_FALSE(watch.is_stale(t0 + 1h));
}

}  // namespace
}  // namespace quillonex::camera
