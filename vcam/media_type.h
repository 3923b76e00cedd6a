// Translation between DirectShow media types and the portable format record
// (vcam/video_format.h): building AM_MEDIA_TYPE / VIDEOINFOHEADER /
// VIDEO_STREAM_CONFIG_CAPS for a format, and reducing a proposed type to
// what the parsing rules read. All memory handed to callers comes from
// CoTaskMemAlloc, so they free it by COM rules. Pure functions; any thread.
#pragma once

#include <optional>

#include "vcam/dshow_headers.h"
#include "vcam/video_format.h"

namespace quillonex::vcam {

// Fills `type` (its previous contents are not freed) with the media type of
// `format`; the format block comes from CoTaskMemAlloc. E_OUTOFMEMORY when
// that fails (then `type` holds no block).
HRESULT fill_media_type(const VideoFormat& format, AM_MEDIA_TYPE& type);
// A media type allocated as a whole with CoTaskMemAlloc (for GetFormat,
// GetStreamCaps and the media-type enumerator), or null without memory.
AM_MEDIA_TYPE* allocate_media_type(const VideoFormat& format);
// Frees the format block and the counted pUnk of `type`, not `type` itself.
void free_media_type_contents(AM_MEDIA_TYPE& type);
void delete_media_type(AM_MEDIA_TYPE* type);

// A media type built for one negotiation attempt, freed when it goes.
class OwnedMediaType {
 public:
  OwnedMediaType() = default;
  OwnedMediaType(const OwnedMediaType&) = delete;
  OwnedMediaType& operator=(const OwnedMediaType&) = delete;
  ~OwnedMediaType() { free_media_type_contents(type_); }
  HRESULT assign(const VideoFormat& format) {
    free_media_type_contents(type_);
    return fill_media_type(format, type_);
  }
  const AM_MEDIA_TYPE* get() const { return &type_; }

 private:
  AM_MEDIA_TYPE type_{};
};

ProposedMediaType describe_media_type(const AM_MEDIA_TYPE& type);
// The accepted format of a proposed type; null is refused.
std::optional<VideoFormat> parse_media_type(const AM_MEDIA_TYPE* type);

void fill_stream_caps(const VideoFormat& format, VIDEO_STREAM_CONFIG_CAPS& caps);

}  // namespace quillonex::vcam
