// A Media Foundation sample with one memory buffer, kept and reused between
// calls: the decoder's input sample (payloads are copied in) and, for
// transforms that do not allocate their own, its output sample.
//
// Owned by one decoder; used by its thread only.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

#include "base/result.h"
#include "desktop/decode/mf/com_ptr.h"
#include "desktop/decode/mf/mf_headers.h"

namespace quillonex::desktop::mf {

// Input buffers start at 256 KiB and grow in powers of two, so a stream's
// payloads settle on one buffer after its first large key frame.
inline constexpr std::uint64_t kMinInputCapacity = 262'144;
// The capacity an input buffer needs for `payload_size` bytes; 0 when no
// buffer can be that large (above 2 GiB).
std::uint64_t input_capacity_for(std::uint64_t payload_size);

class ReusableSample {
 public:
  // Keeps the current sample when its buffer holds at least `capacity`
  // bytes; otherwise replaces it with a new one of exactly `capacity` bytes.
  Status<HRESULT> ensure_capacity(std::uint64_t capacity);
  // Copies `bytes` in and sets the buffer's length to them (fits: ensure_capacity first).
  Status<HRESULT> fill(std::span<const std::uint8_t> bytes);

  IMFSample* sample() const { return sample_.get(); }
  IMFMediaBuffer* buffer() const { return buffer_.get(); }
  std::uint64_t capacity() const { return capacity_; }

 private:
  ComPtr<IMFSample> sample_;
  ComPtr<IMFMediaBuffer> buffer_;
  std::uint64_t capacity_ = 0;
};

}  // namespace quillonex::desktop::mf
