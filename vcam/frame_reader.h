// Read-only attachment of one push thread to the shared frame section and
// its event, both named by the desktop receiver (shared/shared_frame.h).
// Owned by one push thread, opened when it starts (and again every tenth
// iteration while absent), closed when the thread ends. Windows only.
#pragma once

#include <chrono>
#include <utility>

#include "vcam/dshow_headers.h"

namespace quillonex::vcam {

class SharedFrameReader {
 public:
  SharedFrameReader() = default;
  SharedFrameReader(SharedFrameReader&& other) noexcept { swap(other); }
  SharedFrameReader& operator=(SharedFrameReader&& other) noexcept {
    SharedFrameReader old(std::move(*this));
    swap(other);
    return *this;
  }
  ~SharedFrameReader() { close(); }

  // Opens the section read-only and creates or opens the event. A missing
  // section, or one that cannot be mapped whole, leaves the reader not open;
  // a failing event leaves it open without one.
  static SharedFrameReader open_read_only();

  bool is_open() const { return view_ != nullptr; }
  bool has_event() const { return event_ != nullptr; }
  // The mapped section (shared_frame::kSectionSize bytes), or null.
  const void* section() const { return view_; }

  // Waits on the frame event (a plain sleep without one).
  void wait(bool on_event, std::chrono::milliseconds timeout) const;

 private:
  void close();
  void swap(SharedFrameReader& other) noexcept {
    std::swap(mapping_, other.mapping_);
    std::swap(event_, other.event_);
    std::swap(view_, other.view_);
  }

  HANDLE mapping_ = nullptr;
  HANDLE event_ = nullptr;
  const void* view_ = nullptr;
};

}  // namespace quillonex::vcam
