// CameraLink: what the publishing task and the PipeWire thread share about
// the camera node — the size and rate pictures are offered at, the format and
// rate a client negotiated, whether one streams, whether the receiver is idle,
// how many pictures it has published, and the picture handoff. Atomics and
// the handoff's own lock only, so the publishing side never waits for the
// PipeWire thread.
//
// Owned by PipeWireCamera for its whole life; the node refers to it.
#pragma once

#include <atomic>
#include <cstdint>
#include <optional>

#include "desktop/pipewire/picture_formats.h"
#include "desktop/pipewire/picture_handoff.h"
#include "desktop/publish/orient.h"

namespace quillonex::desktop::pipewire {

// The size and rate a picture is offered at.
struct OfferedVideo {
  PictureSize size{1280, 720};  // before the first picture: a common camera size
  std::uint32_t fps = 30;
  friend bool operator==(const OfferedVideo&, const OfferedVideo&) = default;
};

// The format a client agreed to.
struct NegotiatedVideo {
  PictureFormat format = PictureFormat::kI420;
  PictureSize size;
  std::uint32_t rate_num = 0;  // pictures per second as a fraction; 0/1: the client left it open
  std::uint32_t rate_den = 1;
  double rate() const { return rate_den == 0 ? 0 : double(rate_num) / rate_den; }
  friend bool operator==(const NegotiatedVideo&, const NegotiatedVideo&) = default;
};

class CameraLink {
 public:
  void offer(OfferedVideo offered) { offered_.store(pack(offered), std::memory_order_relaxed); }
  OfferedVideo offered() const { return unpack_offered(offered_.load(std::memory_order_relaxed)); }

  void set_negotiated(std::optional<NegotiatedVideo> negotiated) {
    if (negotiated) negotiated_rate_.store(std::uint64_t{negotiated->rate_num} << 32 | negotiated->rate_den, std::memory_order_relaxed);
    negotiated_.store(negotiated ? pack(*negotiated) : 0, std::memory_order_release);
  }
  // The rate is stored before the rest is published, so a reader that sees
  // a format sees its rate (or, mid-renegotiation, the next one's).
  std::optional<NegotiatedVideo> negotiated() const {
    std::optional<NegotiatedVideo> negotiated = unpack_negotiated(negotiated_.load(std::memory_order_acquire));
    if (negotiated) {
      const std::uint64_t rate = negotiated_rate_.load(std::memory_order_relaxed);
      negotiated->rate_num = static_cast<std::uint32_t>(rate >> 32);
      negotiated->rate_den = static_cast<std::uint32_t>(rate);
    }
    return negotiated;
  }

  std::atomic<bool> streaming{false};  // a client reads (the node's stream is running)
  std::atomic<bool> idle{true};        // the receiver publishes nothing: the idle picture is shown
  // Counts every picture the receiver publishes, whether or not a client takes
  // it: the PipeWire thread watches it move (CameraNode::idle_due).
  std::atomic<std::uint64_t> published{0};
  PictureHandoff handoff;

 private:
  static std::uint64_t pack(const OfferedVideo& v) {
    return std::uint64_t{v.size.width} << 40 | std::uint64_t{v.size.height} << 16 | (v.fps & 0xFFFF);
  }
  static OfferedVideo unpack_offered(std::uint64_t bits) {
    return {{static_cast<std::uint32_t>(bits >> 40), static_cast<std::uint32_t>(bits >> 16 & 0xFFFFFF)},
            static_cast<std::uint32_t>(bits & 0xFFFF)};
  }
  static std::uint64_t pack(const NegotiatedVideo& v) {
    return std::uint64_t{1} << 63 | std::uint64_t{static_cast<std::uint8_t>(v.format)} << 48 |
           std::uint64_t{v.size.width} << 24 | v.size.height;
  }
  static std::optional<NegotiatedVideo> unpack_negotiated(std::uint64_t bits) {
    if ((bits >> 63) == 0) return std::nullopt;
    return NegotiatedVideo{static_cast<PictureFormat>(bits >> 48 & 0xFF),
                           {static_cast<std::uint32_t>(bits >> 24 & 0xFFFFFF), static_cast<std::uint32_t>(bits & 0xFFFFFF)}};
  }

  std::atomic<std::uint64_t> offered_{pack(OfferedVideo{})};
  std::atomic<std::uint64_t> negotiated_{0};
  std::atomic<std::uint64_t> negotiated_rate_{1};
};

}  // namespace quillonex::desktop::pipewire
