// Finding Media Foundation's decoder transforms: the one-time start-up of
// Media Foundation, the probe that tells the window which codecs this PC
// decodes (and whether in hardware), and the activation of a decoder
// transform for a session.
//
// Any thread. Start-up runs once per process, whichever thread comes first
// (the window's probe or a session's first frame); Media Foundation is never
// shut down.
#pragma once

#include "base/result.h"
#include "desktop/decode/mf/com_ptr.h"
#include "desktop/decode/mf/mf_headers.h"
#include "desktop/decode/platform_decoder.h"
#include "protocol/media_payload.h"

namespace quillonex::desktop::mf {

// COM for the calling thread (multithreaded) and Media Foundation, once.
// Their results are not checked: a failed start-up shows as no transforms.
void start_media_foundation();

// Hardware transforms first (asynchronous, then any), then synchronous local
// software ones, then any at all.
DecoderProbe probe_transforms(VideoCodec codec);

// The first decoder transform for `codec` that activates, searching
// synchronous local software transforms first and then every kind.
Result<ComPtr<IMFTransform>, PlatformDecodeError> activate_decoder_transform(VideoCodec codec);

}  // namespace quillonex::desktop::mf
