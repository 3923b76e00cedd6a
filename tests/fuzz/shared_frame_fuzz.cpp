// The reader checks of the shared frame section over arbitrary header and
// slot-header bytes: whatever a foreign or broken writer left in the
// section, a reader either refuses it or gets a pixel range inside the
// active slot, which it can copy without leaving the mapping.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>

#include "shared/shared_frame.h"

namespace sf = quillonex::shared_frame;

namespace {

struct FreeDeleter {
  void operator()(void* p) const { std::free(p); }
};

// One section-sized block for the whole run, allocated exactly so that the
// address sanitizer flags a read past its end.
std::uint8_t* section() {
  static const std::unique_ptr<void, FreeDeleter> block(std::calloc(1, sf::kSectionSize));
  return static_cast<std::uint8_t*>(block.get());
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  std::uint8_t* view = section();
  // The first byte picks the mapping size the reader is told about.
  const bool wrong_size = data[0] & 1;
  ++data;
  --size;
  // The rest overwrites the header, then slot 0's and slot 1's headers.
  std::memset(view, 0, sf::kHeaderSize);
  std::memset(view + sf::kSlotOffsets[0], 0, sf::kSlotHeaderSize);
  std::memset(view + sf::kSlotOffsets[1], 0, sf::kSlotHeaderSize);
  const std::size_t header_bytes = size < sf::kHeaderSize ? size : sf::kHeaderSize;
  std::memcpy(view, data, header_bytes);
  for (std::size_t slot = 0; slot < 2; ++slot) {
    const std::size_t start = sf::kHeaderSize + slot * sf::kSlotHeaderSize;
    if (size <= start) break;
    const std::size_t count = size - start < sf::kSlotHeaderSize ? size - start : sf::kSlotHeaderSize;
    std::memcpy(view + sf::kSlotOffsets[slot], data + start, count);
  }

  const std::size_t told_size = wrong_size ? sf::kSectionSize - 1 : sf::kSectionSize;
  const sf::LatestPicture latest = sf::locate_latest_picture(view, told_size);
  if (latest.state != sf::PictureState::kPicture) return 0;
  if (wrong_size) std::abort();  // a mapping of another size must never yield a picture

  const std::uint8_t* slot_pixels = view + sf::kSlotOffsets[latest.slot] + sf::kSlotHeaderSize;
  if (latest.pixels != slot_pixels || latest.byte_count() == 0 || latest.byte_count() > sf::kSlotPixelCapacity) {
    std::abort();
  }
  // Touch both ends of the range a reader would copy.
  volatile std::uint8_t sink = latest.pixels[0];
  sink = latest.pixels[latest.byte_count() - 1];
  (void)sink;
  return 0;
}
