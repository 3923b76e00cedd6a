// The two enumerators the filter hands out: IEnumPins over the filter's one
// pin and IEnumMediaTypes over the formats offered when it was asked. Each
// has its own copy of the list and its own position; a caller uses one from
// one thread at a time (as COM enumerators are). Counted in the object count.
#pragma once

#include <vector>

#include "camera/com_base.h"
#include "vcam/dshow_headers.h"
#include "vcam/video_format.h"

namespace quillonex::vcam {

HRESULT create_pin_enumerator(const std::vector<camera::ComPtr<IPin>>& pins, std::size_t position, IEnumPins** out);
HRESULT create_media_type_enumerator(const std::vector<VideoFormat>& formats, std::size_t position,
                                     IEnumMediaTypes** out);

}  // namespace quillonex::vcam
