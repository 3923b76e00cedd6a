/*
 * Decides from the mapped section what a sample shows and how long the thread waits after it.
 * inspect_section reduces the header to a state, which pacing_wait turns into a timeout. The two
 * fill functions look the picture up again themselves, so they depend on no earlier state, and
 * they fall back to the placeholder on any result but kPicture.
 */
#include "camera/frame_fill.h"

#include "shared/shared_frame.h"

namespace quillonex::camera {

namespace sf = quillonex::shared_frame;

SectionState inspect_section(const void* section) {
  if (section == nullptr) return SectionState::NotOpen;
  const sf::HeaderSnapshot header = sf::load_header(*sf::header_of(section));
  if (header.magic != sf::kMagic) return SectionState::WrongMagic;
  // Another version is treated as idle even with has_frame set, since its layout may differ.
  if (header.version == sf::kVersion && header.has_frame != 0) return SectionState::Publishing;
  return SectionState::Idle;
}

PacingWait pacing_wait(SectionState state, bool reader_has_event) {
  using std::chrono::milliseconds;
  switch (state) {
    case SectionState::NotOpen:
      // With no section mapped the wait is a plain sleep, whatever reader_has_event says.
      return {false, milliseconds{33}};
    case SectionState::Publishing:
      // The time after which the last picture is repeated; new pictures end
      // the wait early (the event wakes one reader, the others notice the
      // sequence moving).
      return {reader_has_event, milliseconds{40}};
    // A mapped section without a usable picture can still wait on the event, so the first picture
    // may end the wait early.
    case SectionState::WrongMagic:
    case SectionState::Idle:
      break;
  }
  return {reader_has_event, milliseconds{33}};
}

bool fill_sample(const void* section, PlaceholderCache& placeholder, const OutputPicture& output) {
  if (section != nullptr) {
    const sf::LatestPicture latest = sf::locate_latest_picture(section, sf::kSectionSize);
    if (latest.state == sf::PictureState::kPicture) {
      convert_picture({latest.pixels, latest.byte_count()}, latest.width, latest.height, output);
      // Emptying the cache makes the next placeholder be drawn afresh.
      placeholder.clear();
      return true;
    }
  }
  placeholder.fill(output);
  return false;
}

bool fill_nv12_sample(const void* section, Nv12PlaceholderCache& placeholder, const Nv12Picture& output) {
  if (section != nullptr) {
    const sf::LatestPicture latest = sf::locate_latest_picture(section, sf::kSectionSize);
    if (latest.state == sf::PictureState::kPicture) {
      convert_picture_nv12({latest.pixels, latest.byte_count()}, latest.width, latest.height, output);
      placeholder.clear();
      return true;
    }
  }
  placeholder.fill(output);
  return false;
}

}  // namespace quillonex::camera
