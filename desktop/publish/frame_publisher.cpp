#include "desktop/publish/frame_publisher.h"

#include <algorithm>
#include <atomic>
#include <utility>

#include "platform/log.h"

namespace quillonex::desktop {

namespace sf = shared_frame;

namespace {

// How often the publisher looks for a reader service's section.
constexpr std::chrono::seconds kServiceLookInterval{1};

}  // namespace

FramePublisher FramePublisher::open(const SharedFrameNames& names) {
  FramePublisher publisher;
  publisher.names_ = names;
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
  publisher.writer_.emplace(publisher.section_->data());
  return publisher;
}

FramePublisher::FramePublisher(FramePublisher&& other) noexcept { *this = std::move(other); }

FramePublisher& FramePublisher::operator=(FramePublisher&& other) noexcept {
  if (this != &other) {
    close();
    state_ = std::exchange(other.state_, State::kUnavailable);
    error_ = std::move(other.error_);
    names_ = std::move(other.names_);
    // The mapping's address survives the move of its owner, so the writer may follow it.
    section_ = std::exchange(other.section_, std::nullopt);
    event_ = std::exchange(other.event_, std::nullopt);
    writer_ = std::exchange(other.writer_, std::nullopt);
    showing_picture_ = std::exchange(other.showing_picture_, false);
    service_ = std::exchange(other.service_, std::nullopt);
    next_service_look_ = other.next_service_look_;
  }
  return *this;
}

FramePublisher::~FramePublisher() { close(); }

bool FramePublisher::publish(const RgbaView& frame, std::uint16_t rotation_deg, bool mirror_horizontal,
                             bool mirror_vertical, std::uint32_t fps, std::uint64_t timestamp) {
  if (!available()) return false;
  // A frame whose buffer is shorter than its size claims would be oriented
  // as nothing; leave the previous picture published rather than announce a
  // slot that was never filled.
  if (frame.pixels.size() < std::size_t{frame.width} * frame.height * sf::kBytesPerPixel) return false;
  const PictureSize size = oriented_size(frame.width, frame.height, rotation_deg);
  return publish_with(size, fps, timestamp, [&](std::span<std::uint8_t> area) {
    orient(frame.pixels, frame.width, frame.height, rotation_deg, mirror_horizontal, mirror_vertical, area);
  });
}

void FramePublisher::announce_picture(const sf::PictureFields& fields) {
  showing_picture_ = true;
  look_for_service_target();
  if (service_) {
    // The picture is in the own section's slot already: copied, not made again.
    const std::uint8_t* pixels = sf::pixels_of(sf::slot_of(section_->data(), writer_->active_slot()));
    service_->writer.publish(fields, [&](std::uint8_t* area) {
      std::copy_n(pixels, std::size_t{fields.width} * fields.height * sf::kBytesPerPixel, area);
    });
    if (service_->event) service_->event->set();
  }
  if (event_) event_->set();  // a failed set only delays readers until their time-out
}

void FramePublisher::look_for_service_target() {
  const auto now = std::chrono::steady_clock::now();
  if (service_ || now < next_service_look_) return;
  next_service_look_ = now + kServiceLookInterval;
  // Absent is the usual case (no program has the camera open, or no such
  // reader on this system); one refused for its grants is left alone.
  auto section = platform::SharedMemory::open_service_made(names_.service_section, sf::kSectionSize);
  if (!section) return;
  auto event = platform::NamedEvent::open_service_made(names_.service_event);
  service_.emplace(std::move(section).value(), event ? std::optional(std::move(event).value()) : std::nullopt);
  log::get("quillonex_desktop")->info("Publishing into the Media Foundation camera's section as well");
}

void FramePublisher::clear() {
  if (!available()) return;
  writer_->clear();
  showing_picture_ = false;
  if (service_) {
    service_->writer.clear();
    if (service_->event) service_->event->set();
  }
  if (event_) event_->set();
}

void FramePublisher::close() {
  if (!available()) return;
  clear();
  service_.reset();
  writer_.reset();
  event_.reset();
  section_.reset();
  state_ = State::kUnavailable;
}

std::optional<RgbaView> FramePublisher::published_picture() const {
  if (!available() || !showing_picture_) return std::nullopt;
  const sf::SharedFrameSlot& slot = *sf::slot_of(section_->data(), writer_->active_slot());
  const std::uint32_t width = slot.width.load(std::memory_order_relaxed);
  const std::uint32_t height = slot.height.load(std::memory_order_relaxed);
  return RgbaView{std::span(sf::pixels_of(&slot), std::size_t{width} * height * sf::kBytesPerPixel), width, height};
}

}  // namespace quillonex::desktop
