#include "vcam/frame_reader.h"

#include "shared/shared_frame.h"

namespace quillonex::vcam {

namespace sf = quillonex::shared_frame;

SharedFrameReader SharedFrameReader::open_read_only() {
  SharedFrameReader reader;
  reader.mapping_ = OpenFileMappingW(FILE_MAP_READ, FALSE, sf::kSectionNameWin32);
  if (reader.mapping_ == nullptr) return reader;
  // Mapping the whole size fails for a section of another size, so every
  // offset the reader computes stays inside the view.
  reader.view_ = MapViewOfFile(reader.mapping_, FILE_MAP_READ, 0, 0, sf::kSectionSize);
  if (reader.view_ == nullptr) {
    reader.close();
    return reader;
  }
  reader.event_ = CreateEventW(nullptr, FALSE, FALSE, sf::kEventNameWin32);
  return reader;
}

void SharedFrameReader::wait(bool on_event, std::chrono::milliseconds timeout) const {
  const auto milliseconds = static_cast<DWORD>(timeout.count());
  if (on_event && event_ != nullptr) {
    WaitForSingleObject(event_, milliseconds);
  } else {
    Sleep(milliseconds);
  }
}

void SharedFrameReader::close() {
  if (event_ != nullptr) CloseHandle(std::exchange(event_, nullptr));
  if (view_ != nullptr) UnmapViewOfFile(std::exchange(view_, nullptr));
  if (mapping_ != nullptr) CloseHandle(std::exchange(mapping_, nullptr));
}

}  // namespace quillonex::vcam
