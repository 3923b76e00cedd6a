// The decoder's counted COM pointer (transforms, media types, samples,
// buffers): the platform's ComPtr, after the decoder's Windows headers.
#pragma once

#include "desktop/decode/mf/mf_headers.h"
#include "platform/win32/com_ptr.h"

namespace quillonex::desktop::mf {

using platform::win32::ComPtr;

}  // namespace quillonex::desktop::mf
