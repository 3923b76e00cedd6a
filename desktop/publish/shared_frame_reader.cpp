/*
 * Opens the shared section by name and copies its latest picture into a vector, leaving the checks
 * to the header's template.
 */
#include "desktop/publish/shared_frame_reader.h"

#include <utility>

namespace quillonex::desktop {

Result<SharedFrameReader, std::string> SharedFrameReader::open_read_only(std::string_view section_name) {
  auto section = platform::SharedMemory::open_read_only(section_name, shared_frame::kSectionSize);
  if (!section) return unexpected(std::move(section).error());
  return SharedFrameReader(std::move(section).value());
}

SharedFrameRead SharedFrameReader::read_latest(std::vector<std::uint8_t>& pixels) const {
  return read_latest_into([&pixels](std::size_t bytes) {
    // Resize before taking data(), since growing the vector can move its storage.
    pixels.resize(bytes);
    return pixels.data();
  });
}

}  // namespace quillonex::desktop
