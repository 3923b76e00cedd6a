#include "base/endian.h"

#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <vector>

namespace quillonex {
namespace {

TEST(Endian, LoadsReadTheLeastSignificantByteFirstAtAnyOffset) {
  const std::array<std::uint8_t, 9> bytes = {0xEE, 0x01, 0x02, 0x03, 0x04, 0x05, 0x06, 0x07, 0x88};
  EXPECT_EQ(load_le<std::uint16_t>(bytes.data() + 1), 0x0201u);
  EXPECT_EQ(load_le<std::uint32_t>(bytes.data() + 1), 0x04030201u);
  EXPECT_EQ(load_le<std::uint64_t>(bytes.data() + 1), 0x8807060504030201ull);
}

TEST(Endian, StoresWriteExactlyTheirWidthAndReadBack) {
  std::array<std::uint8_t, 10> bytes{};
  bytes.fill(0xAA);
  store_le<std::uint64_t>(bytes.data() + 1, 0xF1E2D3C4B5A69788ull);
  EXPECT_EQ(bytes, (std::array<std::uint8_t, 10>{0xAA, 0x88, 0x97, 0xA6, 0xB5, 0xC4, 0xD3, 0xE2, 0xF1, 0xAA}));
  EXPECT_EQ(load_le<std::uint64_t>(bytes.data() + 1), 0xF1E2D3C4B5A69788ull);

  store_le<std::uint16_t>(bytes.data(), 0xBEEF);
  EXPECT_EQ(bytes[0], 0xEF);
  EXPECT_EQ(bytes[1], 0xBE);
  EXPECT_EQ(bytes[2], 0x97);
}

TEST(Endian, AppendAddsTheLittleEndianBytesAtTheEnd) {
  std::vector<std::uint8_t> out = {0x55};
  append_le<std::uint32_t>(out, 0x12345678u);
  EXPECT_EQ(out, (std::vector<std::uint8_t>{0x55, 0x78, 0x56, 0x34, 0x12}));
}

}  // namespace
}  // namespace quillonex
