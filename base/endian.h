// Little-endian loads and stores of unsigned integers, byte by byte, so they
// work at any alignment and on any host byte order. Callers check that the
// bytes are there; these never look at more than sizeof(T) bytes.
#pragma once

#include <concepts>
#include <cstddef>
#include <cstdint>
#include <vector>

namespace quillonex {

template <std::unsigned_integral T>
constexpr T load_le(const std::uint8_t* bytes) {
  T value = 0;
  for (std::size_t i = 0; i < sizeof(T); ++i) value |= static_cast<T>(static_cast<T>(bytes[i]) << (8 * i));
  return value;
}

template <std::unsigned_integral T>
constexpr void store_le(std::uint8_t* out, T value) {
  for (std::size_t i = 0; i < sizeof(T); ++i) out[i] = static_cast<std::uint8_t>(value >> (8 * i));
}

// Appends the sizeof(T) little-endian bytes of `value` to `out`.
template <std::unsigned_integral T>
void append_le(std::vector<std::uint8_t>& out, T value) {
  for (std::size_t i = 0; i < sizeof(T); ++i) out.push_back(static_cast<std::uint8_t>(value >> (8 * i)));
}

}  // namespace quillonex
