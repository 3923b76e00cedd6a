// SharedBytes: an immutable byte buffer shared cheaply between the receive
// path and its consumers (copying a SharedBytes copies a pointer). The bytes
// are owned by the last holder.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <string_view>
#include <vector>

namespace quillonex {

using ByteVector = std::vector<std::uint8_t>;

class SharedBytes {
 public:
  SharedBytes() = default;
  explicit SharedBytes(ByteVector bytes)
      : bytes_(bytes.empty() ? nullptr : std::make_shared<const ByteVector>(std::move(bytes))) {}
  static SharedBytes copy_of(std::span<const std::uint8_t> bytes) {
    SharedBytes copy;
    if (!bytes.empty()) copy.bytes_ = std::make_shared<const ByteVector>(bytes.begin(), bytes.end());
    return copy;
  }
  static SharedBytes copy_of(std::string_view text) {
    return copy_of(std::span<const std::uint8_t>(reinterpret_cast<const std::uint8_t*>(text.data()), text.size()));
  }

  const std::uint8_t* data() const { return bytes_ ? bytes_->data() : nullptr; }
  std::size_t size() const { return bytes_ ? bytes_->size() : 0; }
  bool empty() const { return size() == 0; }
  std::span<const std::uint8_t> span() const { return {data(), size()}; }
  operator std::span<const std::uint8_t>() const { return span(); }
  std::string_view text() const {
    return {reinterpret_cast<const char*>(data()), size()};
  }

 private:
  std::shared_ptr<const ByteVector> bytes_;
};

}  // namespace quillonex
