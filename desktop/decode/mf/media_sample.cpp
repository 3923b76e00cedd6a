/*
 * Prepares the one sample a decoder keeps reusing: input_capacity_for picks a size,
 * ensure_capacity makes room and fill copies a payload in.
 */
#include "desktop/decode/mf/media_sample.h"

#include <cstring>
#include <limits>

namespace quillonex::desktop::mf {

std::uint64_t input_capacity_for(std::uint64_t payload_size) {
  constexpr std::uint64_t kLargest = std::uint64_t{1} << 31;
  // This bound also ends the doubling below: 300,000 bytes get 524,288, and the largest result, 2
  // GiB, still fits the DWORD that Media Foundation takes.
  if (payload_size > kLargest) return 0;
  std::uint64_t capacity = kMinInputCapacity;
  while (capacity < payload_size) capacity *= 2;
  return capacity;
}

Status<HRESULT> ReusableSample::ensure_capacity(std::uint64_t capacity) {
  if (sample_ && capacity_ >= capacity) return Ok{};
  if (capacity > std::numeric_limits<DWORD>::max()) return unexpected(E_OUTOFMEMORY);
  ComPtr<IMFSample> sample;
  ComPtr<IMFMediaBuffer> buffer;
  HRESULT result = MFCreateSample(sample.put());
  if (SUCCEEDED(result)) result = MFCreateMemoryBuffer(static_cast<DWORD>(capacity), buffer.put());
  if (SUCCEEDED(result)) result = sample->AddBuffer(buffer.get());
  if (FAILED(result)) return unexpected(result);
  // The members change only after every step succeeded, so a failure leaves the old sample, buffer
  // and capacity matching.
  sample_ = std::move(sample);
  buffer_ = std::move(buffer);
  capacity_ = capacity;
  return Ok{};
}

Status<HRESULT> ReusableSample::fill(std::span<const std::uint8_t> bytes) {
  if (!buffer_ || bytes.size() > capacity_) return unexpected(E_UNEXPECTED);
  BYTE* data = nullptr;
  if (const HRESULT result = buffer_->Lock(&data, nullptr, nullptr); FAILED(result)) return unexpected(result);
  // An empty span may carry a null pointer, which memcpy must not be given.
  if (!bytes.empty()) std::memcpy(data, bytes.data(), bytes.size());
  (void)buffer_->Unlock();
  if (const HRESULT result = buffer_->SetCurrentLength(static_cast<DWORD>(bytes.size())); FAILED(result)) {
    return unexpected(result);
  }
  return Ok{};
}

}  // namespace quillonex::desktop::mf
