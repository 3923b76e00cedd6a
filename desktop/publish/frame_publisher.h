// FramePublisher: writes every picture the desktop receiver shows into the
// shared frame section (shared/shared_frame.h) and sets the frame event, so
// that virtual camera filters in other programs can pick it up.
//
// Double buffering: each picture is oriented straight into the slot readers
// are not pointed at, then the header is switched to it. Nothing is
// allocated per picture.
//
// A second target: on Windows the Media Foundation camera's source, which
// runs in the Frame Server in session 0 and cannot open this session's
// section, makes a section and event of its own for this user
// (platform/session_user.h). While they exist the publisher copies every
// picture into them too, through the same writer, and signals their event;
// it looks for them about once a second. POSIX has none.
//
// Owned by the session (or the test camera while it runs) and used by that
// one task only; opened when it starts, closed when it ends. A publisher
// whose section could not be created is "unavailable": it keeps the error
// text and publishing and clearing do nothing.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <utility>

#include "desktop/publish/orient.h"
#include "platform/named_event.h"
#include "platform/shared_memory.h"
#include "platform/user_object_name.h"
#include "shared/shared_frame.h"

namespace quillonex::desktop {

// The names of the section and its event (per user on POSIX); tests use
// their own so that they never disturb a running receiver.
struct SharedFrameNames {
  std::string section = platform::per_user_object_name(shared_frame::kSectionBaseName);
  std::string event = platform::per_user_object_name(shared_frame::kEventBaseName);
  // The names a reader service makes its section and event for this user
  // under (the service side is the Media Foundation camera's source).
  std::string service_section = shared_frame::kSectionBaseName;
  std::string service_event = shared_frame::kEventBaseName;
};

class FramePublisher {
 public:
  enum class State { kWithEvent, kWithoutEvent, kUnavailable };

  // Creates or reuses the section and event and reinitialises the header
  // (sequences restart at 1). Never fails: see state() and error().
  static FramePublisher open(const SharedFrameNames& names = {});

  FramePublisher(FramePublisher&& other) noexcept;
  FramePublisher& operator=(FramePublisher&& other) noexcept;
  FramePublisher(const FramePublisher&) = delete;
  FramePublisher& operator=(const FramePublisher&) = delete;
  ~FramePublisher();

  State state() const { return state_; }
  bool available() const { return state_ != State::kUnavailable; }
  // Why the publisher is unavailable ("CreateFileMappingW failed: ..."); empty otherwise.
  const std::string& error() const { return error_; }

  // Orients `frame` into the free slot and publishes it. Returns false (and
  // leaves the previous picture published) when unavailable or when the
  // oriented picture is outside the section's limits.
  bool publish(const RgbaView& frame, std::uint16_t rotation_deg, bool mirror_horizontal, bool mirror_vertical,
               std::uint32_t fps, std::uint64_t timestamp);
  // Publishes a `size` picture that `fill(std::span<std::uint8_t> area)`
  // writes into the free slot (width * height * 4 bytes at the area's start;
  // the span is the slot's whole pixel capacity), so a picture can be made in
  // place instead of copied in. Same results as publish().
  template <class Fill>
  bool publish_with(PictureSize size, std::uint32_t fps, std::uint64_t timestamp, Fill&& fill) {
    if (!available()) return false;
    const bool published = writer_->publish({size.width, size.height, fps, timestamp}, [&](std::uint8_t* area) {
      fill(std::span<std::uint8_t>(area, shared_frame::kSlotPixelCapacity));
    });
    if (published) announce_picture({size.width, size.height, fps, timestamp});
    return published;
  }
  // Marks the section as holding no picture and signals the event.
  void clear();
  // Clears, then releases the event and the section. Also done on destruction.
  void close();

  // The picture last published, read back from its slot (for the preview);
  // none before the first publish or after clear/close.
  std::optional<RgbaView> published_picture() const;

 private:
  // A reader service's section and event, written through a writer of its own.
  struct ServiceTarget {
    ServiceTarget(platform::SharedMemory mapped, std::optional<platform::NamedEvent> signal)
        : section(std::move(mapped)), event(std::move(signal)), writer(section.data()) {}
    platform::SharedMemory section;
    std::optional<platform::NamedEvent> event;
    shared_frame::SectionWriter writer;
  };

  FramePublisher() = default;
  // Copies the picture just published (`fields`) to the service target, then
  // sets the events.
  void announce_picture(const shared_frame::PictureFields& fields);
  void look_for_service_target();

  State state_ = State::kUnavailable;
  std::string error_;
  SharedFrameNames names_;
  std::optional<platform::SharedMemory> section_;
  std::optional<platform::NamedEvent> event_;
  std::optional<shared_frame::SectionWriter> writer_;  // over section_, while available
  bool showing_picture_ = false;
  std::optional<ServiceTarget> service_;
  std::chrono::steady_clock::time_point next_service_look_{};
};

}  // namespace quillonex::desktop
