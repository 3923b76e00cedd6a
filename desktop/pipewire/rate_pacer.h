// RatePacer: keeps the pictures a camera client receives within the rate it
// negotiated. A client that agreed on 15 pictures a second gets every other
// picture of a 30 per second stream; one that agreed on the stream's own
// rate gets every picture, even when the network bunches them (a short gap
// lends its time to the next picture).
//
// A bucket of credit: credit grows by the negotiated rate per second up to
// kBurst pictures, a picture goes through when at least kAdmitAt of credit
// is there and costs one. So over any span T no more than rate x T + kBurst
// pictures pass, and a picture a little early (less than a quarter of an
// interval) is not held back for the next one.
//
// Time is an argument, so the rule is tested without a clock. One thread.
#pragma once

#include <chrono>
#include <optional>

namespace quillonex::desktop::pipewire {

class RatePacer {
 public:
  using Clock = std::chrono::steady_clock;
  static constexpr double kBurst = 2.0;
  static constexpr double kAdmitAt = 0.75;

  // Pictures per second; 0 lets every picture through. A new rate starts afresh.
  void set_rate(double pictures_per_second);
  double rate() const { return rate_; }
  // Whether a picture offered at `now` goes to the client.
  bool admit(Clock::time_point now);

 private:
  double rate_ = 0;
  double credit_ = kBurst;
  std::optional<Clock::time_point> last_;
};

}  // namespace quillonex::desktop::pipewire
