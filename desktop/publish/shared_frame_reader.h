// SharedFrameReader: a read-only view of the shared frame section, for the
// snapshot command, which prefers the published picture over its own copy,
// and for tests that check what readers see. (The virtual camera filter has
// its own reader over the same shared/shared_frame.h checks.)
//
// Opened for one snapshot on the window thread and closed again; owns its
// mapping. The section may be rewritten by the publisher at any time; the
// reader only copies the slot the header points at.
#pragma once

#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "platform/shared_memory.h"
#include "base/result.h"
#include "platform/user_object_name.h"
#include "shared/shared_frame.h"

namespace quillonex::desktop {

struct SharedFrameRead {
  shared_frame::PictureState state = shared_frame::PictureState::kNone;
  std::uint64_t sequence = 0;  // the slot's sequence
  std::uint32_t width = 0;
  std::uint32_t height = 0;
};

class SharedFrameReader {
 public:
  // Maps an existing section read-only; fails when there is none (or it has
  // another size or, on POSIX, another owner).
  static Result<SharedFrameReader, std::string> open_read_only(
      std::string_view section_name = platform::per_user_object_name(shared_frame::kSectionBaseName));

  // kNone while no picture is published; kInvalid for a wrong magic, version
  // or slot size; kPicture with width x height x 4 RGBA bytes copied into
  // `pixels`, which is resized to exactly that length. `pixels` is left as it
  // was unless a picture is returned.
  SharedFrameRead read_latest(std::vector<std::uint8_t>& pixels) const;
  // The same into memory the caller provides: `destination(bytes)` returns
  // at least `bytes` writable bytes; it is called only when a picture is
  // returned (so a caller can keep a buffer without zero-filling it).
  template <class Destination>
  SharedFrameRead read_latest_into(Destination&& destination) const;

 private:
  explicit SharedFrameReader(platform::SharedMemory section) : section_(std::move(section)) {}

  platform::SharedMemory section_;
};

template <class Destination>
SharedFrameRead SharedFrameReader::read_latest_into(Destination&& destination) const {
  const shared_frame::LatestPicture latest = shared_frame::locate_latest_picture(section_.data(), section_.size());
  SharedFrameRead read;
  read.state = latest.state;
  if (latest.state != shared_frame::PictureState::kPicture) return read;
  read.sequence = latest.sequence;
  read.width = latest.width;
  read.height = latest.height;
  std::memcpy(destination(latest.byte_count()), latest.pixels, latest.byte_count());
  return read;
}

}  // namespace quillonex::desktop
