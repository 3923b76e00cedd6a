// shared_frame_probe: prints "picture <width> <height> <sequence>" when the
// default shared frame section holds a picture, "none" when it holds none,
// "invalid" for a malformed one, and "absent" (exit 1) without a section.
#include <cstdio>
#include <vector>

#include "desktop/publish/shared_frame_reader.h"

int main() {
  using namespace quillonex;
  auto reader = desktop::SharedFrameReader::open_read_only();
  if (!reader) {
    std::puts("absent");
    return 1;
  }
  std::vector<std::uint8_t> pixels;
  const auto read = reader->read_latest(pixels);
  switch (read.state) {
    case shared_frame::PictureState::kPicture:
      std::printf("picture %u %u %llu\n", read.width, read.height, static_cast<unsigned long long>(read.sequence));
      break;
    case shared_frame::PictureState::kNone: std::puts("none"); break;
    default: std::puts("invalid"); break;
  }
  return 0;
}
