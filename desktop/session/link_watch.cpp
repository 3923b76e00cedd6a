#include "desktop/session/link_watch.h"

#include <algorithm>

namespace quillonex::desktop {

LinkWatch::Clock::time_point LinkWatch::last_heard() const {
  // Bytes before the loop started (the handshake) do not count.
  const Clock::time_point bytes = activity_ ? std::max(activity_->last_byte(), start_) : start_;
  return std::max(bytes, last_arrival_);
}

bool LinkWatch::silent(Clock::time_point now) const {
  return now - last_heard() >= kSilenceLimit || now - last_arrival_ >= kFrameSilenceLimit;
}

// The regular Ping, or a nudge: quiet for kNudgeAfter and no Ping since the quiet began.
bool LinkWatch::ping_due(Clock::time_point now) const {
  const Clock::time_point heard = last_heard();
  return now >= next_ping_due_ || (now - heard >= kNudgeAfter && last_ping_ < heard + kNudgeAfter);
}

bool LinkWatch::ping_sent(Clock::time_point now) {
  const bool previous_unanswered = ping_unanswered_;
  ping_unanswered_ = true;
  last_ping_ = now;
  next_ping_due_ = now + kPingInterval - kEarlyTickAllowance;
  return previous_unanswered;
}

}  // namespace quillonex::desktop
