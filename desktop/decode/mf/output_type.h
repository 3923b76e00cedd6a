// Negotiating a decoder transform's output: choosing its NV12 type and
// reading the geometry of the pictures it will produce (frame size, display
// aperture, stride, sample allocation).
//
// Used by the decoder's thread only, at creation and on every stream change.
#pragma once

#include <cstdint>
#include <string>

#include "base/result.h"
#include "desktop/decode/mf/mf_headers.h"
#include "desktop/decode/mf/nv12_output.h"

namespace quillonex::desktop::mf {

struct NegotiationError {
  HRESULT result = E_FAIL;
  std::string message;
  // The transform offers no output types at all yet (it has not seen the
  // stream); it announces them later with a stream change.
  bool types_not_ready = false;
};

// The number of output types looked at before giving up.
inline constexpr DWORD kMaxOutputTypes = 32;

// Sets the first NV12 type the transform offers and returns the geometry it
// describes, starting from `current` for what the type leaves unsaid.
Result<Nv12Geometry, NegotiationError> negotiate_nv12_output(IMFTransform& transform, const Nv12Geometry& current);

}  // namespace quillonex::desktop::mf
