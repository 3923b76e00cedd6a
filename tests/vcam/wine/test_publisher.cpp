// A stand-in for the desktop receiver in the virtual camera's Wine tests: a
// separate Windows process that publishes pictures into the shared frame
// section the way the desktop's publisher does, opened through the platform
// layer as both deliverables open it.
//
//   vcam_test_publisher <width> <height> <milliseconds> [numbered]
//
// Every 30 ms it publishes a width × height RGBA picture whose top half is
// red and bottom half blue, until the test sets the manual-reset event
// "QuillonexTestPublisherStop" or the time is up; then it clears has_frame
// and exits. "numbered" draws each picture's sequence into its top-left
// 32 x 32 pixels, so that every picture differs from the one before.
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <windows.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "platform/named_event.h"
#include "platform/shared_memory.h"
#include "shared/shared_frame.h"

namespace sf = quillonex::shared_frame;

namespace {

void draw_halves(std::uint8_t* pixels, std::uint32_t width, std::uint32_t height) {
  for (std::uint32_t y = 0; y < height; ++y) {
    const std::uint8_t rgba[4] = {static_cast<std::uint8_t>(y < height / 2 ? 255 : 0), 0,
                                  static_cast<std::uint8_t>(y < height / 2 ? 0 : 255), 255};
    for (std::uint32_t x = 0; x < width; ++x) std::memcpy(pixels + (std::size_t{y} * width + x) * 4, rgba, 4);
  }
}

// The sequence's low 24 bits as the colour of the top-left corner.
void draw_number(std::uint8_t* pixels, std::uint32_t width, std::uint32_t height, std::uint64_t sequence) {
  const std::uint8_t rgba[4] = {static_cast<std::uint8_t>(sequence), static_cast<std::uint8_t>(sequence >> 8),
                                static_cast<std::uint8_t>(sequence >> 16), 255};
  for (std::uint32_t y = 0; y < 32 && y < height; ++y) {
    for (std::uint32_t x = 0; x < 32 && x < width; ++x) std::memcpy(pixels + (std::size_t{y} * width + x) * 4, rgba, 4);
  }
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 4 && argc != 5) return 2;
  const bool numbered = argc == 5 && std::strcmp(argv[4], "numbered") == 0;
  const auto width = static_cast<std::uint32_t>(std::strtoul(argv[1], nullptr, 10));
  const auto height = static_cast<std::uint32_t>(std::strtoul(argv[2], nullptr, 10));
  const DWORD duration = std::strtoul(argv[3], nullptr, 10);
  if (!sf::picture_fits(width, height)) return 2;

  auto section = quillonex::platform::SharedMemory::create_or_open(sf::kSectionBaseName, sf::kSectionSize);
  if (!section) return 3;
  void* view = section->data();
  auto event = quillonex::platform::NamedEvent::create_or_open(sf::kEventBaseName);
  HANDLE stop = CreateEventW(nullptr, TRUE, FALSE, L"QuillonexTestPublisherStop");

  sf::SectionWriter writer(view);
  const ULONGLONG until = GetTickCount64() + duration;
  while (GetTickCount64() < until) {
    writer.publish({width, height, 30, 0}, [&](std::uint8_t* pixels) {
      draw_halves(pixels, width, height);
      if (numbered) draw_number(pixels, width, height, writer.sequence() + 1);
    });
    if (event) event->set();
    if (stop == nullptr) {
      Sleep(30);
    } else if (WaitForSingleObject(stop, 30) == WAIT_OBJECT_0) {
      break;
    }
  }
  if (stop != nullptr) CloseHandle(stop);
  writer.clear();
  if (event) event->set();
  return 0;
}
