#include "desktop/receive/bitrate_governor.h"

#include <algorithm>

namespace quillonex::desktop {

void BitrateGovernor::reset(std::uint32_t ceiling_kbps, Clock::time_point now) {
  ceiling_ = ceiling_kbps;
  current_ = ceiling_kbps;
  received_kbps_ = 0;
  phone_kbps_ = 0;
  stepped_ = false;
  last_change_ = now;
  samples_.clear();
}

void BitrateGovernor::note(std::chrono::microseconds lateness, bool receiver_busy, Clock::time_point now) {
  if (receiver_busy) return;
  samples_.push_back({now, lateness > kCongestedLateness});
  while (!samples_.empty() && now - samples_.front().at > kCalmPeriod) samples_.pop_front();
}

void BitrateGovernor::note_rates(std::uint32_t received_kbps, std::uint32_t sent_kbps) {
  received_kbps_ = received_kbps;
  if (!stepped_) phone_kbps_ = std::max(phone_kbps_, sent_kbps);
}

std::uint32_t BitrateGovernor::top_kbps() const {
  return phone_kbps_ > 0 ? std::min(ceiling_, std::max(phone_kbps_, kFloorKbps)) : ceiling_;
}

std::optional<std::uint32_t> BitrateGovernor::late_share(Clock::time_point now, Clock::duration since,
                                                        Clock::duration cover) const {
  const auto first =
      std::find_if(samples_.begin(), samples_.end(), [&](const Sample& sample) { return now - sample.at <= since; });
  if (first == samples_.end() || now - first->at < cover) return std::nullopt;
  const auto total = std::distance(first, samples_.end());
  const auto late = std::count_if(first, samples_.end(), [](const Sample& sample) { return sample.late; });
  return static_cast<std::uint32_t>(late * 100 / total);
}

std::optional<std::uint32_t> BitrateGovernor::decide(Clock::time_point now) {
  if (ceiling_ == 0) return std::nullopt;
  if (current_ > kFloorKbps && now - last_change_ >= kStepDownInterval) {
    // The window is covered when its oldest picture is two thirds of it back.
    const auto share = late_share(now, kCongestionWindow, kCongestionWindow * 2 / 3);
    // ... and it still goes on: a late picture in the window's last third.
    const bool lasting = std::any_of(samples_.rbegin(), samples_.rend(), [&](const Sample& sample) {
      return now - sample.at <= kCongestionWindow / 3 && sample.late;
    });
    if (share && *share >= kCongestedShare && lasting) {
      const std::uint32_t base = received_kbps_ > 0 ? std::min(current_, received_kbps_) : current_;
      current_ = std::max(kFloorKbps, static_cast<std::uint32_t>(std::uint64_t{base} * kStepDownPercent / 100));
      stepped_ = true;
      last_change_ = now;
      return current_;
    }
  }
  if (lowered() && now - last_change_ >= kCalmPeriod) {
    const auto share = late_share(now, kCalmPeriod, kCalmPeriod - std::chrono::seconds(1));
    if (share && *share < kCalmShare) {
      current_ = std::min(top_kbps(), static_cast<std::uint32_t>(std::uint64_t{current_} * kStepUpPercent / 100));
      last_change_ = now;
      return current_;
    }
  }
  return std::nullopt;
}

}  // namespace quillonex::desktop
