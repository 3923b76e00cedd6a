// LinkWatch over scripted time: silence counts from the last byte (a frame
// that takes seconds to come through a lossy link keeps the phone alive), a
// trickle that never completes a frame is still silence, and a Ping goes out
// at once when the link goes quiet.
#include "desktop/session/link_watch.h"

#include <gtest/gtest.h>

namespace quillonex::desktop {
namespace {

using namespace std::chrono_literals;
using Clock = LinkWatch::Clock;

TEST(LinkWatch, SilenceCountsFromTheLastByte) {
  const Clock::time_point t0 = Clock::now();
  struct Case {
    const char* name;
    Clock::duration last_byte;   // after t0
    Clock::duration last_frame;  // after t0
    Clock::duration now;
    bool silent;
  };
  const Case cases[] = {
      {"a frame just now", 0s, 0s, 1s, false},
      {"nothing for the limit", 0s, 0s, LinkWatch::kSilenceLimit, true},
      {"bytes of a large frame still coming", 4s, 0s, 6s, false},
      {"bytes stopped too", 1s, 0s, 1s + LinkWatch::kSilenceLimit, true},
      {"a trickle that never completes a frame", 12s, 0s, 12500ms, true},
  };
  for (const Case& c : cases) {
    auto activity = std::make_shared<LinkActivity>(t0);
    LinkWatch watch(t0, activity);
    watch.frame_arrived(t0 + c.last_frame);
    activity->note(t0 + c.last_byte);
    EXPECT_EQ(watch.silent(t0 + c.now), c.silent) << c.name;
  }
  // A link without activity of its own counts whole frames only.
  LinkWatch frames_only(t0);
  frames_only.frame_arrived(t0 + 1s);
  EXPECT_FALSE(frames_only.silent(t0 + 6s));
  EXPECT_TRUE(frames_only.silent(t0 + 1s + LinkWatch::kSilenceLimit));
}

TEST(LinkWatch, AQuietLinkIsNudgedWithAPingAtOnce) {
  const Clock::time_point t0 = Clock::now();
  auto activity = std::make_shared<LinkActivity>(t0);
  LinkWatch watch(t0, activity);
  EXPECT_TRUE(watch.ping_due(t0));  // the first at once
  watch.ping_sent(t0);
  activity->note(t0 + 100ms);
  EXPECT_FALSE(watch.ping_due(t0 + 400ms)) << "bytes came; the next Ping in its second";
  // Quiet since 100 ms: a Ping before the second is out, once.
  EXPECT_TRUE(watch.ping_due(t0 + 100ms + LinkWatch::kNudgeAfter));
  watch.ping_sent(t0 + 100ms + LinkWatch::kNudgeAfter);
  EXPECT_FALSE(watch.ping_due(t0 + 100ms + LinkWatch::kNudgeAfter + 300ms));
  // Then once a second again.
  EXPECT_TRUE(watch.ping_due(t0 + 100ms + LinkWatch::kNudgeAfter + LinkWatch::kPingInterval));
}

}  // namespace
}  // namespace quillonex::desktop
