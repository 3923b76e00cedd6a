// shared_frame_probe: prints "picture <width> <height> <sequence>" when the
// default shared frame section holds a picture, "none" when it holds none,
// "invalid" for a malformed one, and "absent" (exit 1) without a section.
// Given a path, it also writes the picture there as a binary PPM (RGB).
#include <cstdio>
#include <vector>

#include "desktop/publish/shared_frame_reader.h"

namespace {

bool write_ppm(const char* path, const std::vector<std::uint8_t>& rgba, unsigned width, unsigned height) {
  std::FILE* file = std::fopen(path, "wb");
  if (file == nullptr) return false;
  std::fprintf(file, "P6\n%u %u\n255\n", width, height);
  for (std::size_t pixel = 0; pixel + 3 < rgba.size(); pixel += 4) std::fwrite(&rgba[pixel], 1, 3, file);
  return std::fclose(file) == 0;
}

}  // namespace

int main(int argc, char** argv) {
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
      if (argc > 1 && !write_ppm(argv[1], pixels, read.width, read.height)) return 2;
      break;
    case shared_frame::PictureState::kNone: std::puts("none"); break;
    default: std::puts("invalid"); break;
  }
  return 0;
}
