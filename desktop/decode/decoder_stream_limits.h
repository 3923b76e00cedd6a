// What an H.264 or HEVC payload holds, read from its NAL units: the picture
// size its sequence parameter sets announce, so that the decoder chain can
// refuse a stream whose pictures would be larger than kMaxPictureDimension on
// a side before any decoder allocates memory for them (a 1 KB payload must not
// make the receiver reserve gigabytes).
//
// Also the visible part of that size (after the cropping window), and
// whether it holds a coded picture at all. Pure functions over borrowed
// bytes; any thread.
#pragma once

#include <cstdint>
#include <optional>
#include <span>

#include "protocol/media_payload.h"

namespace quillonex::desktop {

struct CodedPictureSize {
  std::uint64_t width = 0;
  std::uint64_t height = 0;
};

// The size announced by one sequence parameter set NAL unit (header included,
// start code excluded), or nothing when the unit is not an SPS or ends early.
std::optional<CodedPictureSize> h264_sps_picture_size(std::span<const std::uint8_t> nal_unit);
std::optional<CodedPictureSize> hevc_sps_picture_size(std::span<const std::uint8_t> nal_unit);

// The picture size the last sequence parameter set in `payload` leaves
// visible after its cropping window (a 1920 x 1080 H.264 stream is coded as
// 1920 x 1088 and cropped), or nothing when the payload holds no complete
// one. Decoders that report only the coded size of their output are shown
// this much of it.
std::optional<CodedPictureSize> visible_picture_size(VideoCodec codec, std::span<const std::uint8_t> payload);

// False when a sequence parameter set in `payload` announces a width or
// height above kMaxPictureDimension; true otherwise (also for MJPEG and raw
// payloads, whose sizes are checked where their headers are read).
bool coded_stream_within_limits(VideoCodec codec, std::span<const std::uint8_t> payload);

// True when an H.264 or HEVC payload holds at least one slice (a coded
// picture), false for parameter sets, SEI and delimiters alone.
bool contains_coded_slice(VideoCodec codec, std::span<const std::uint8_t> payload);

}  // namespace quillonex::desktop
