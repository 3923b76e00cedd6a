// FrameCipher: the seam through which a framed link encrypts. An encrypted
// link's writer seals every frame except RelayControl into the payload of an
// EncryptedEnvelope; its reader opens envelopes back into inner frames.
// One cipher is shared by a link's reader and writer task: `seal` is called
// only by the writer and `open` only by the reader, so an implementation
// needs only its send counter to be safe across the two.
#pragma once

#include "protocol/frame.h"
#include "base/result.h"
#include "transport/transport_error.h"

namespace quillonex {

class FrameCipher {
 public:
  virtual ~FrameCipher() = default;
  // The envelope payload for `inner` (sealed from encode_frame(inner)), or a Crypto error.
  virtual Result<ByteVector, TransportError> seal(const StreamFrame& inner) = 0;
  // The inner frame of an EncryptedEnvelope frame; a Crypto error when it
  // does not open, a Frame error when the opened bytes are no valid frame.
  virtual Result<StreamFrame, TransportError> open(const StreamFrame& envelope) = 0;
};

}  // namespace quillonex
