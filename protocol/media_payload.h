// Reading the media frames the phone streams: which codec and kind a
// VideoFrame is (from its header flags), the raw RGBA picture layout, and the
// 16-bit PCM samples of an AudioFrame. Pure functions over borrowed bytes;
// any thread may call them, and nothing here outlives the payload it reads.
//
// Video flags (VideoFrame header):
//   bit 0      FLAG_KEYFRAME      decodable without earlier pictures
//   bit 1      FLAG_CODEC_CONFIG  parameter sets only, no picture
//   bits 2-4   codec field        0 H.264, 1 HEVC, 2 MJPEG, 3 raw RGBA, 4-7 H.264
// Audio flags (AudioFrame header):
//   bits 5-6   channel field      1: two interleaved channels; else one
//
// Raw RGBA payload:
//   offset  size           field
//   0       4              width, u32 little-endian
//   4       4              height, u32 little-endian
//   8       width*height*4 pixels, RGBA 8 bits each, rows top to bottom, no padding
//   ...                    anything further is ignored
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>

#include "protocol/frame.h"

namespace quillonex {

// Codec of a video frame; the decoder chain chooses its decoder by it. The
// numeric values are those of the codec field. The wire texts of the records
// ("h264", "h265", "mjpeg", see capabilities.h) name the first three only.
enum class VideoCodec : std::uint8_t { H264 = 0, Hevc = 1, Mjpeg = 2, RawRgba = 3 };

// Codec field of a video frame's flags; values 4 to 7 read as H.264.
VideoCodec video_codec_from_flags(std::uint16_t flags);
// The flags a sender puts in a VideoFrame header for this codec and kind.
std::uint16_t video_frame_flags(VideoCodec codec, bool keyframe, bool codec_config);

constexpr bool is_keyframe(std::uint16_t flags) { return (flags & FLAG_KEYFRAME) != 0; }
constexpr bool is_codec_config(std::uint16_t flags) { return (flags & FLAG_CODEC_CONFIG) != 0; }
// An AudioFrame whose channel field is 1 carries interleaved left/right samples.
constexpr bool is_two_channel_audio(std::uint16_t flags) {
  return (flags & AUDIO_CHANNEL_MASK) == AUDIO_STEREO_VALUE;
}

// ---- raw RGBA ---------------------------------------------------------------

inline constexpr std::size_t kRawRgbaHeaderSize = 8;
// Largest width and height of a picture the desktop accepts from the wire.
// Larger claims are refused before their size is computed into an allocation,
// so a tiny payload cannot make the receiver reserve gigabytes.
inline constexpr std::uint32_t kMaxPictureDimension = 8192;

// A raw RGBA picture inside a payload; `pixels` borrows exactly
// width * height * 4 bytes of it.
struct RawRgbaView {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  std::span<const std::uint8_t> pixels;
};

// The picture of a raw RGBA payload, or nothing when the payload is shorter
// than its header or its pixels, when a side is 0, or when a side exceeds
// kMaxPictureDimension.
std::optional<RawRgbaView> read_raw_rgba(std::span<const std::uint8_t> payload);
// Header plus pixels, as the phone sends them; `rgba` must hold width*height*4 bytes.
ByteVector make_raw_rgba_payload(std::uint32_t width, std::uint32_t height, std::span<const std::uint8_t> rgba);

// ---- PCM audio --------------------------------------------------------------

// The signed 16-bit little-endian samples of an audio payload. A trailing odd
// byte is not a sample; a payload of fewer than 2 bytes holds none.
class PcmSampleView {
 public:
  explicit PcmSampleView(std::span<const std::uint8_t> payload) : bytes_(payload.first(payload.size() & ~std::size_t{1})) {}

  std::size_t size() const { return bytes_.size() / 2; }
  bool empty() const { return bytes_.empty(); }
  std::int16_t operator[](std::size_t index) const {
    const auto low = static_cast<std::uint16_t>(bytes_[2 * index]);
    const auto high = static_cast<std::uint16_t>(bytes_[2 * index + 1]);
    return static_cast<std::int16_t>(static_cast<std::uint16_t>(low | (high << 8)));
  }

 private:
  std::span<const std::uint8_t> bytes_;
};

}  // namespace quillonex
