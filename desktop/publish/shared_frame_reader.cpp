#include "desktop/publish/shared_frame_reader.h"

#include <cstring>
#include <utility>

namespace quillonex::desktop {

Result<SharedFrameReader, std::string> SharedFrameReader::open_read_only(std::string_view section_name) {
  auto section = platform::SharedMemory::open_read_only(section_name, shared_frame::kSectionSize);
  if (!section) return unexpected(std::move(section).error());
  return SharedFrameReader(std::move(section).value());
}

SharedFrameRead SharedFrameReader::read_latest(std::vector<std::uint8_t>& pixels) const {
  const shared_frame::LatestPicture latest = shared_frame::locate_latest_picture(section_.data(), section_.size());
  SharedFrameRead read;
  read.state = latest.state;
  if (latest.state != shared_frame::PictureState::kPicture) return read;
  read.sequence = latest.sequence;
  read.width = latest.width;
  read.height = latest.height;
  pixels.resize(latest.byte_count());
  std::memcpy(pixels.data(), latest.pixels, latest.byte_count());
  return read;
}

}  // namespace quillonex::desktop
