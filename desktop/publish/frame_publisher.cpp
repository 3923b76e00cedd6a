#include "desktop/publish/frame_publisher.h"

#include <atomic>
#include <utility>

#include "platform/log.h"

namespace quillonex::desktop {

namespace sf = shared_frame;

FramePublisher FramePublisher::open(const SharedFrameNames& names) {
  FramePublisher publisher;
  auto section = platform::SharedMemory::create_or_open(names.section, sf::kSectionSize);
  if (!section) {
    publisher.error_ = std::move(section).error();
    log::get("quillonex_desktop")->warn("Virtual camera output unavailable: {}", publisher.error_);
    return publisher;
  }
  publisher.section_.emplace(std::move(section).value());
  auto event = platform::NamedEvent::create_or_open(names.event);
  if (event) {
    publisher.event_.emplace(std::move(event).value());
    publisher.state_ = State::kWithEvent;
  } else {
    // Readers fall back to polling on their own time-out.
    log::get("quillonex_desktop")->warn("Frame event unavailable, publishing without it: {}", event.error());
    publisher.state_ = State::kWithoutEvent;
  }
  publisher.initialise_header();
  return publisher;
}

FramePublisher::FramePublisher(FramePublisher&& other) noexcept { *this = std::move(other); }

FramePublisher& FramePublisher::operator=(FramePublisher&& other) noexcept {
  if (this != &other) {
    close();
    state_ = std::exchange(other.state_, State::kUnavailable);
    error_ = std::move(other.error_);
    section_ = std::exchange(other.section_, std::nullopt);
    event_ = std::exchange(other.event_, std::nullopt);
    next_sequence_ = other.next_sequence_;
    active_slot_ = other.active_slot_;
    showing_picture_ = std::exchange(other.showing_picture_, false);
  }
  return *this;
}

FramePublisher::~FramePublisher() { close(); }

void FramePublisher::initialise_header() {
  sf::SharedFrameHeader& header = *sf::header_of(section_->data());
  header.magic_version.store(sf::kMagicVersion, std::memory_order_relaxed);
  header.active_slot.store(0, std::memory_order_relaxed);
  header.has_frame.store(0, std::memory_order_relaxed);
  header.sequence.store(0, std::memory_order_relaxed);
  next_sequence_ = 0;
  active_slot_ = 0;
}

bool FramePublisher::publish(const RgbaView& frame, std::uint16_t rotation_deg, bool mirror_horizontal,
                             bool mirror_vertical, std::uint32_t fps, std::uint64_t timestamp) {
  if (!available()) return false;
  const PictureSize size = oriented_size(frame.width, frame.height, rotation_deg);
  if (!sf::picture_fits(size.width, size.height)) return false;
  // A frame whose buffer is shorter than its size claims would be oriented
  // as nothing; leave the previous picture published rather than announce a
  // slot that was never filled.
  if (frame.pixels.size() < std::size_t{frame.width} * frame.height * sf::kBytesPerPixel) return false;

  void* view = section_->data();
  const std::uint32_t target = 1 - active_slot_;
  const std::uint64_t sequence = ++next_sequence_;

  sf::SharedFrameSlot& slot = *sf::slot_of(view, target);
  slot.width.store(size.width, std::memory_order_relaxed);
  slot.height.store(size.height, std::memory_order_relaxed);
  slot.stride.store(size.width * sf::kBytesPerPixel, std::memory_order_relaxed);
  slot.format.store(sf::kFormatRgba, std::memory_order_relaxed);
  slot.fps.store(fps == 0 ? 1 : fps, std::memory_order_relaxed);
  slot.reserved.store(1, std::memory_order_relaxed);
  slot.timestamp.store(timestamp, std::memory_order_relaxed);
  slot.sequence.store(sequence, std::memory_order_relaxed);
  orient(frame.pixels, frame.width, frame.height, rotation_deg, mirror_horizontal, mirror_vertical,
         std::span(sf::pixels_of(&slot), sf::kSlotPixelCapacity));

  // Everything above must be visible before a reader can see the new slot.
  std::atomic_thread_fence(std::memory_order_release);
  sf::SharedFrameHeader& header = *sf::header_of(view);
  header.magic_version.store(sf::kMagicVersion, std::memory_order_relaxed);
  header.active_slot.store(target, std::memory_order_relaxed);
  header.has_frame.store(1, std::memory_order_relaxed);
  header.sequence.store(sequence, std::memory_order_relaxed);
  active_slot_ = target;
  showing_picture_ = true;

  if (event_) event_->set();  // a failed set only delays readers until their time-out
  return true;
}

void FramePublisher::clear() {
  if (!available()) return;
  sf::header_of(section_->data())->has_frame.store(0, std::memory_order_release);
  showing_picture_ = false;
  if (event_) event_->set();
}

void FramePublisher::close() {
  if (!available()) return;
  clear();
  event_.reset();
  section_.reset();
  state_ = State::kUnavailable;
}

std::optional<RgbaView> FramePublisher::published_picture() const {
  if (!available() || !showing_picture_) return std::nullopt;
  const sf::SharedFrameSlot& slot = *sf::slot_of(section_->data(), active_slot_);
  const std::uint32_t width = slot.width.load(std::memory_order_relaxed);
  const std::uint32_t height = slot.height.load(std::memory_order_relaxed);
  return RgbaView{std::span(sf::pixels_of(&slot), std::size_t{width} * height * sf::kBytesPerPixel), width, height};
}

}  // namespace quillonex::desktop
