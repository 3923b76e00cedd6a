// Where the pixels of a decoder transform's NV12 output are, and their
// conversion into the chain's RGBA pictures.
//
// NV12 layout of one output buffer: `plane_height` luma rows of `stride`
// bytes, then the interleaved U, V plane starting at row
// max(plane_height, height), one U, V pair per 2 x 2 pixel block, so
// (height + 1) / 2 chroma rows. Only width x height of it is shown.
//
// Pure functions; any thread.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>

#include "desktop/decode/decoded_frame.h"
#include "desktop/decode/decoder_stream_limits.h"
#include "desktop/decode/frame_pool.h"

namespace quillonex::desktop::mf {

// The output the transform announced in its media type and stream info.
// Initial values: a 1080p stream in 16-row macroblocks, until the transform
// states otherwise.
struct Nv12Geometry {
  std::uint32_t width = 1920;         // shown pixels per row
  std::uint32_t height = 1080;        // shown rows
  std::uint32_t plane_height = 1088;  // luma rows in the buffer
  std::uint32_t stride = 1920;        // bytes per luma row
  std::uint32_t size_hint = 3'133'440;
  bool provides_samples = false;  // the transform allocates its own output samples
  bool aperture_given = false;    // width and height came from a display aperture
};

// The size to show: the geometry's, narrowed to what the stream's parameter
// sets leave visible when the transform gave no display aperture (some
// decoders report a 1920 x 1088 coded frame and nothing more).
Nv12Geometry shown_geometry(const Nv12Geometry& geometry, const std::optional<CodedPictureSize>& stream_visible);

// Bytes of an output buffer that holds every row the geometry describes.
std::uint64_t nv12_buffer_bytes(const Nv12Geometry& geometry);

// Converts one NV12 output of `length` bytes into `picture`, reusing its
// buffer when the size is unchanged, else taking one from `pool`. False (and
// `picture` untouched) when the buffer is too short for the geometry or the
// stride narrower than a row.
bool convert_nv12_output(const std::uint8_t* data, std::size_t length, const Nv12Geometry& geometry,
                         std::optional<DecodedFrame>& picture, const std::shared_ptr<FramePool>& pool);

}  // namespace quillonex::desktop::mf
