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

 private:
  explicit SharedFrameReader(platform::SharedMemory section) : section_(std::move(section)) {}

  platform::SharedMemory section_;
};

}  // namespace quillonex::desktop
