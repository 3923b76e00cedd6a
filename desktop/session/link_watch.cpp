#include "desktop/session/link_watch.h"

namespace quillonex::desktop {

bool LinkWatch::ping_sent(Clock::time_point now) {
  const bool previous_unanswered = ping_unanswered_;
  ping_unanswered_ = true;
  next_ping_due_ = now + kPingInterval - kEarlyTickAllowance;
  return previous_unanswered;
}

}  // namespace quillonex::desktop
