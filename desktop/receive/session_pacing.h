// The receive path's pure rules, kept apart from the session task so each can
// be checked on its own with tables:
//   - the frame rate and bitrate the desktop asks for;
//   - where decoding of a batch starts (the newest key frame, with its
//     parameter sets);
//   - frame pacing: which pictures fit the effective frame rate;
//   - which of the paced frames ask the decoder for a picture;
//   - how many pictures may be presented now on the receiver's clock.
// FramePacer and PresentationGate are owned by one session task; everything
// else is stateless.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <algorithm>
#include <span>
#include <vector>

namespace quillonex::desktop {

// ---- rates -------------------------------------------------------------------

// The requested frame rate held to 24..120.
std::uint32_t effective_frame_rate(std::uint32_t requested_fps);
// The bitrate (kbit/s) the first stream profile asks for at `requested_fps`.
std::uint32_t default_bitrate_kbps(std::uint32_t requested_fps);

// ---- batch start point -------------------------------------------------------

// What the start-point rule needs of one pending video frame.
struct BatchFrameKind {
  bool keyframe = false;
  bool codec_config = false;
};

// Index of the first frame to decode: the newest key frame that is not a
// configuration frame, or the configuration frame just before it; 0 when the
// batch holds no key frame.
std::size_t batch_start_point(std::span<const BatchFrameKind> frames);

// ---- pacing ------------------------------------------------------------------

// Microseconds of a frame's header timestamp turned into the pacing time line
// (nanoseconds): a timestamp of 0 is replaced by the session clock's reading.
std::uint64_t pacing_time_ns(std::uint64_t header_timestamp_us, std::chrono::microseconds since_session_start);

// Drops pictures that would exceed the frame rate: a frame is marked when it
// is due (within a tolerance of a sixth of the interval, at most 2 ms). A jump
// backwards or a gap over 500 ms starts the schedule afresh.
class FramePacer {
 public:
  static constexpr std::uint64_t kRestartGapNs = 500'000'000;
  static constexpr std::uint64_t kMaxToleranceNs = 2'000'000;

  // Parameters for `fps` held to 1..240; recomputed (and the schedule
  // cleared) only when that rate differs from the current one.
  void configure(std::uint32_t fps);
  // Whether the frame at time `t_ns` is presented.
  bool mark(std::uint64_t t_ns);

  std::uint32_t rate() const { return rate_; }
  std::uint64_t interval_ns() const { return interval_ns_; }
  std::uint64_t tolerance_ns() const { return tolerance_ns_; }

 private:
  std::uint32_t rate_ = 0;
  std::uint64_t interval_ns_ = 0;
  std::uint64_t tolerance_ns_ = 0;
  bool initialised_ = false;
  std::uint64_t last_ns_ = 0;
  std::uint64_t next_due_ns_ = 0;
};

// ---- picture requests --------------------------------------------------------

// One decodable frame of a batch (from the start point on).
struct PacedFrame {
  bool codec_config = false;
  bool marked = false;
};

// Which frames ask the decoder for a picture. None when no output is wanted
// and never a configuration frame; with three or more pictures in the batch
// only the last marked one, otherwise every marked one.
std::vector<bool> picture_requests(std::span<const PacedFrame> frames, bool output_wanted);

// ---- presentation on the receiver's clock -------------------------------------

// The pacing counts capture time; after a stall the network hands over in a
// few hundred milliseconds pictures captured over a second, and showing each
// would play the stream faster than it was filmed. The gate holds the pictures
// presented to the frame rate on the receiver's clock too: a credit of one
// picture per interval, of which at most kCredit are saved up, enough for
// pictures that arrive up to an interval early on a jittery path. Of a burst,
// the newest pictures are the ones presented.
class PresentationGate {
 public:
  using Clock = std::chrono::steady_clock;
  static constexpr double kCredit = 2.0;

  void configure(std::uint32_t fps) { interval_ = std::chrono::duration<double>(1.0 / std::max<std::uint32_t>(fps, 1)); }
  // How many of `wanted` pictures may be presented at `now` (the newest of
  // them); they are taken from the credit.
  std::uint32_t admit(std::uint32_t wanted, Clock::time_point now);

 private:
  std::chrono::duration<double> interval_{1.0 / 30};
  double credit_ = kCredit;
  std::optional<Clock::time_point> last_;
};

}  // namespace quillonex::desktop
