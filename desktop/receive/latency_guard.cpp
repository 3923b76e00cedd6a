#include "desktop/receive/latency_guard.h"

#include <algorithm>

#include "protocol/media_payload.h"

namespace quillonex::desktop {
namespace {

using std::chrono::microseconds;

std::int64_t microseconds_of(LatencyGuard::Clock::time_point now) {
  return std::chrono::duration_cast<microseconds>(now.time_since_epoch()).count();
}

bool is_picture(const StreamFrame& frame) { return !is_codec_config(frame.flags); }
bool is_timed_picture(const StreamFrame& frame) { return is_picture(frame) && frame.timestamp_us != 0; }

// The bound is worked out again at most this often (a sort of the window's ages).
constexpr std::chrono::milliseconds kBoundRefresh{250};
constexpr std::size_t kPlayoutSamples = 30;

}  // namespace

LatencyGuard::Decision LatencyGuard::review(std::span<const StreamFrame> frames, std::size_t start,
                                            Clock::time_point now, bool receiver_busy) {
  const std::int64_t now_us = microseconds_of(now);
  advance_reference(now);
  note_delays(frames, now_us);

  Decision decision;
  decision.start = std::min(start, frames.size());
  decision.end = frames.size();
  for (const StreamFrame& frame : frames) {
    if (!is_timed_picture(frame)) continue;
    if (const auto age = age_us(frame, now_us)) decision.ages.emplace_back(*age);
  }
  const auto pending = frames.subspan(decision.start);
  const auto pictures = std::count_if(pending.begin(), pending.end(), is_picture);
  if (pictures == 1 && !decision.ages.empty()) note_spread(decision.ages.back(), now);

  if (last_slide_) {
    show_slides(frames, decision, now_us, now);
  } else {
    if (!awaiting_keyframe() && behind(pending, receiver_busy, now_us)) awaiting_since_ = now;
    if (awaiting_keyframe()) {
      wait_for_keyframe(frames, decision, now_us, now);
    } else {
      // A young newest picture: decode it all, show none of the old ones before it.
      decision.show_from = decision.start;
      for (std::size_t index = decision.start; index < frames.size(); ++index) {
        if (is_picture(frames[index]) && too_old(frames[index], now_us)) decision.show_from = index + 1;
      }
    }
  }
  // A batch that had pictures dropped came after an outage or a backlog, not
  // through the path's jitter: its ages would hold later pictures back.
  if (decision.dropped == 0 && !awaiting_keyframe()) note_ages(decision.ages, now);
  return decision;
}

// Too late to catch up by decoding: the batch's newest picture is too old,
// or its oldest older than any burst after a stall explains (a backlog grown
// in the receiver), or the receiver has no time to spare for old pictures.
bool LatencyGuard::behind(std::span<const StreamFrame> pending, bool receiver_busy, std::int64_t now_us) const {
  const auto newest = std::find_if(pending.rbegin(), pending.rend(), is_picture);
  const auto oldest = std::find_if(pending.begin(), pending.end(), is_picture);
  if (newest == pending.rend()) return false;
  const auto oldest_age = age_us(*oldest, now_us);
  return too_old(*newest, now_us) || (oldest_age && *oldest_age > microseconds(kBoundCeiling).count()) ||
         (receiver_busy && too_old(*oldest, now_us));
}

// Waiting for a key frame: decoding resumes at the first one that is young
// enough (with the configuration frame just before it); everything before is
// dropped. A wait that has lasted kSlideInterval resumes at the batch's
// newest key frame, however old, as a slide show.
void LatencyGuard::wait_for_keyframe(std::span<const StreamFrame> frames, Decision& decision, std::int64_t now_us,
                                     Clock::time_point now) {
  const auto is_key = [&](std::size_t index) { return is_picture(frames[index]) && is_keyframe(frames[index].flags); };
  std::optional<std::size_t> key;
  for (std::size_t index = decision.start; index < frames.size() && !key; ++index) {
    if (is_key(index) && !too_old(frames[index], now_us)) key = index;
  }
  const bool slide = !key && now - *awaiting_since_ >= kSlideInterval;
  for (std::size_t index = frames.size(); slide && index-- > decision.start;) {
    if (is_key(index)) {
      key = index;
      break;
    }
  }
  const std::size_t resume =
      !key ? frames.size() : *key > decision.start && !is_picture(frames[*key - 1]) ? *key - 1 : *key;
  for (std::size_t index = decision.start; index < resume; ++index) {
    if (is_picture(frames[index])) ++decision.dropped;
  }
  decision.start = resume;
  decision.show_from = resume;
  if (key) awaiting_since_.reset();
  if (key && slide) {
    decision.slide = true;
    last_slide_ = now;
    return;
  }
  if (awaiting_keyframe() && may_request(now)) {
    decision.request_keyframe = true;
    last_request_ = now;
  }
}

// A slide show: every frame is decoded, and the newest picture shown once
// per kSlideInterval, until a batch's newest picture is young again.
void LatencyGuard::show_slides(std::span<const StreamFrame> frames, Decision& decision, std::int64_t now_us,
                               Clock::time_point now) {
  const auto pending = frames.subspan(decision.start);
  const auto newest = std::find_if(pending.rbegin(), pending.rend(), is_picture);
  if (newest == pending.rend()) return;
  if (!too_old(*newest, now_us)) {
    last_slide_.reset();
    decision.show_from = decision.start;
    return;
  }
  decision.show_from = frames.size();
  if (now - *last_slide_ < kSlideInterval) return;
  decision.show_from = decision.start + static_cast<std::size_t>(pending.rend() - newest) - 1;
  decision.slide = true;
  last_slide_ = now;
}

void LatencyGuard::advance_reference(Clock::time_point now) {
  if (window_start_ && now - *window_start_ < kBaselineWindow) return;
  if (reference_us_ && window_minimum_ && *window_minimum_ > *reference_us_) {
    *reference_us_ += std::min<std::int64_t>(*window_minimum_ - *reference_us_, microseconds(kReferenceRise).count());
  }
  window_minimum_.reset();
  window_start_ = now;
}

void LatencyGuard::note_delays(std::span<const StreamFrame> frames, std::int64_t now_us) {
  for (const StreamFrame& frame : frames) {
    if (frame.timestamp_us == 0) continue;
    // Capture times only go forwards; one going back means the phone's clock
    // was set back, which would make every later picture look late.
    if (frame.timestamp_us < last_timestamp_us_) {
      reference_us_.reset();
      window_minimum_.reset();
      spread_samples_.clear();
      age_samples_.clear();
    }
    last_timestamp_us_ = frame.timestamp_us;
    const std::int64_t delay = now_us - static_cast<std::int64_t>(frame.timestamp_us);
    window_minimum_ = window_minimum_ ? std::min(*window_minimum_, delay) : delay;
    reference_us_ = reference_us_ ? std::min(*reference_us_, delay) : delay;
  }
}

// Pictures that came alone show the path's jitter; those of a batch of
// several waited here too (the receiver was behind), or came in a burst whose
// newest decides anyway.
void LatencyGuard::note_spread(microseconds age, Clock::time_point now) {
  spread_samples_.push_back({now, age});
  while (now - spread_samples_.front().at > kSpreadWindow) spread_samples_.pop_front();
  if (bound_updated_ && now - *bound_updated_ < kBoundRefresh) return;
  bound_updated_ = now;
  std::vector<microseconds> ages;
  ages.reserve(spread_samples_.size());
  for (const AgeSample& sample : spread_samples_) ages.push_back(sample.age);
  std::sort(ages.begin(), ages.end());
  const microseconds spread = ages[ages.size() * 95 / 100] - ages[ages.size() * 5 / 100];
  bound_ = std::clamp<microseconds>(spread * 2, kBound, kBoundCeiling);
}

void LatencyGuard::note_ages(std::span<const microseconds> ages, Clock::time_point now) {
  // Pictures older than the bound are dropped, not shown later: a backlog
  // after an outage says nothing about the path's jitter.
  for (const microseconds age : ages) {
    if (age <= bound_) age_samples_.push_back({now, age});
  }
  while (!age_samples_.empty() && now - age_samples_.front().at > kPlayoutWindow) age_samples_.pop_front();
  // A second of pictures at least before the path's spread is known.
  if (age_samples_.size() >= kPlayoutSamples && (!playout_updated_ || now - *playout_updated_ >= kBoundRefresh)) {
    std::vector<microseconds> sorted;
    sorted.reserve(age_samples_.size());
    for (const AgeSample& sample : age_samples_) sorted.push_back(sample.age);
    const auto p95 = sorted.begin() + static_cast<std::ptrdiff_t>(sorted.size() * 95 / 100);
    std::nth_element(sorted.begin(), p95, sorted.end());
    playout_target_ = std::clamp<microseconds>(*p95, microseconds::zero(), kPlayoutCeiling);
    playout_updated_ = now;
  }
  // Up at once; down by a tenth of the time passing, so that pictures held
  // by the longer delay and those after them are not shown in a bunch.
  const microseconds passed =
      last_age_note_ ? std::chrono::duration_cast<microseconds>(now - *last_age_note_) : microseconds::zero();
  last_age_note_ = now;
  playout_delay_ = playout_target_ >= playout_delay_ ? playout_target_
                                                     : std::max(playout_target_, playout_delay_ - passed / 10);
}

std::optional<std::int64_t> LatencyGuard::age_us(const StreamFrame& frame, std::int64_t now_us) const {
  if (frame.timestamp_us == 0 || !reference_us_) return std::nullopt;
  return now_us - static_cast<std::int64_t>(frame.timestamp_us) - *reference_us_;
}

std::optional<float> LatencyGuard::age_ms(std::uint64_t timestamp_us, Clock::time_point now) const {
  if (timestamp_us == 0 || !reference_us_) return std::nullopt;
  const std::int64_t age = microseconds_of(now) - static_cast<std::int64_t>(timestamp_us) - *reference_us_;
  return static_cast<float>(std::max<std::int64_t>(age, 0)) / 1000.0f;
}

bool LatencyGuard::too_old(const StreamFrame& frame, std::int64_t now_us) const {
  const auto age = age_us(frame, now_us);
  return age && *age > bound_.count();
}

bool LatencyGuard::may_request(Clock::time_point now) const {
  return !last_request_ || now - *last_request_ >= kRequestInterval;
}

}  // namespace quillonex::desktop
