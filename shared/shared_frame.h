// The shared frame section: the one contract between the desktop receiver
// (writer) and the virtual camera filter (reader, inside whatever program
// opened the camera). Both deliverables include this header; it has no
// dependency besides the C++ standard library and compiles with g++ and
// mingw-w64 g++ alike.
//
// Section layout (66,355,392 bytes, little-endian):
//
//   offset 0           SharedFrameHeader (64 bytes)
//   offset 64          slot 0: SharedFrameSlot (64) + pixels (3840 x 2160 x 4)
//   offset 33,177,728  slot 1: SharedFrameSlot (64) + pixels (3840 x 2160 x 4)
//
//   SharedFrameHeader                      SharedFrameSlot
//   +0  u32 magic 0x51585632 ("2VXQ")      +0  u32 width   1..3840
//   +4  u32 version 2                      +4  u32 height  1..3840
//   +8  u32 active_slot (bit 0 used)       +8  u32 stride  width x 4
//   +12 u32 has_frame 0/1                  +12 u32 format  1 = RGBA
//   +16 u64 sequence                       +16 u32 fps     >= 1
//   +24 40 bytes reserved, zero            +20 u32 reserved, written as 1
//                                          +24 u64 timestamp
//                                          +32 u64 sequence
//                                          +40 24 bytes reserved, zero
//                                          +64 pixels, rows top to bottom
//
// Memory ordering. No lock guards the section. The writer fills the slot
// readers are not pointed at (its fields with relaxed atomic stores, its
// pixels with plain copies), then issues a release fence, then stores the
// header fields in the order magic/version (one 64-bit store), active_slot,
// has_frame, sequence. That sequence is written once, in publish_into_slot
// below; every writer (the desktop's publisher, test publishers) calls it. A reader loads the header fields, then issues an
// acquire fence, and only then reads the slot. The fences pair through any
// header store the reader observed, so a reader that sees a new active_slot
// also sees the slot written before it. A reader still copying a slot while
// the writer publishes twice may get rows of two pictures; the slot's size
// fields always stay within the limits, so the copy never leaves the slot.
// Fields are std::atomic (lock-free, hence address-free across processes),
// never volatile.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <utility>

namespace quillonex::shared_frame {

// ---- Names -------------------------------------------------------------
// The platform layer (platform/shared_memory.h, named_event.h) turns a base
// name into the system's object name: "Local\<base>" on Windows, "/<base>"
// for POSIX shared memory/semaphores. Both deliverables open the section and
// the event through it, so the names are built in one place.
inline constexpr char kSectionBaseName[] = "Quillonex_SharedFrame_v2";
inline constexpr char kEventBaseName[] = "Quillonex_FrameEvent_v2";

// ---- Numbers -----------------------------------------------------------
inline constexpr std::uint32_t kMagic = 0x51585632;
inline constexpr std::uint32_t kVersion = 2;
inline constexpr std::uint32_t kFormatRgba = 1;
inline constexpr std::uint32_t kBytesPerPixel = 4;
inline constexpr std::uint32_t kMaxDimension = 3840;
inline constexpr std::uint64_t kMaxPixels = 3840ull * 2160ull;  // 8,294,400

inline constexpr std::size_t kHeaderSize = 64;
inline constexpr std::size_t kSlotHeaderSize = 64;
inline constexpr std::size_t kSlotPixelCapacity = kMaxPixels * kBytesPerPixel;  // 33,177,600
inline constexpr std::size_t kSlotSize = kSlotHeaderSize + kSlotPixelCapacity;  // 33,177,664
inline constexpr std::size_t kSlotCount = 2;
inline constexpr std::size_t kSlotOffsets[kSlotCount] = {kHeaderSize, kHeaderSize + kSlotSize};
inline constexpr std::size_t kSectionSize = kHeaderSize + kSlotCount * kSlotSize;

static_assert(kMaxPixels == 8'294'400);
static_assert(kSlotPixelCapacity == 33'177'600);
static_assert(kSlotOffsets[0] == 64);
static_assert(kSlotOffsets[1] == 33'177'728);
static_assert(kSectionSize == 66'355'392);

// magic and version share one 64-bit word so that the writer stores both at
// once: magic in the low half (offset 0), version in the high half (offset 4).
constexpr std::uint64_t pack_magic_version(std::uint32_t magic, std::uint32_t version) {
  return static_cast<std::uint64_t>(magic) | (static_cast<std::uint64_t>(version) << 32);
}
constexpr std::uint32_t magic_of(std::uint64_t magic_version) {
  return static_cast<std::uint32_t>(magic_version);
}
constexpr std::uint32_t version_of(std::uint64_t magic_version) {
  return static_cast<std::uint32_t>(magic_version >> 32);
}
inline constexpr std::uint64_t kMagicVersion = pack_magic_version(kMagic, kVersion);

// ---- Layout ------------------------------------------------------------
struct SharedFrameHeader {
  std::atomic<std::uint64_t> magic_version;  // see pack_magic_version
  std::atomic<std::uint32_t> active_slot;
  std::atomic<std::uint32_t> has_frame;
  std::atomic<std::uint64_t> sequence;
  std::uint8_t reserved_tail[40];
};

struct SharedFrameSlot {
  std::atomic<std::uint32_t> width;
  std::atomic<std::uint32_t> height;
  std::atomic<std::uint32_t> stride;
  std::atomic<std::uint32_t> format;
  std::atomic<std::uint32_t> fps;
  std::atomic<std::uint32_t> reserved;
  std::atomic<std::uint64_t> timestamp;
  std::atomic<std::uint64_t> sequence;
  std::uint8_t reserved_tail[24];
  // The pixel area (kSlotPixelCapacity bytes) follows the slot header.
};

// A 64-bit writer and a 32-bit reader (the camera inside a 32-bit program)
// share this layout, so every assertion below holds in both bitnesses: the
// 64-bit fields are naturally aligned (on x86 a 32-bit build would otherwise
// align them to 4 bytes in a plain struct) and lock-free, so a 32-bit reader
// loads each in one 8-byte access and never sees two halves of two values.
static_assert(std::atomic<std::uint32_t>::is_always_lock_free);
static_assert(std::atomic<std::uint64_t>::is_always_lock_free);
static_assert(sizeof(std::atomic<std::uint32_t>) == 4 && sizeof(std::atomic<std::uint64_t>) == 8);
static_assert(alignof(std::atomic<std::uint64_t>) == 8);
static_assert(sizeof(SharedFrameHeader) == kHeaderSize);
static_assert(offsetof(SharedFrameHeader, magic_version) == 0);
static_assert(offsetof(SharedFrameHeader, active_slot) == 8);
static_assert(offsetof(SharedFrameHeader, has_frame) == 12);
static_assert(offsetof(SharedFrameHeader, sequence) == 16);
static_assert(offsetof(SharedFrameHeader, reserved_tail) == 24);
static_assert(sizeof(SharedFrameSlot) == kSlotHeaderSize);
static_assert(offsetof(SharedFrameSlot, width) == 0);
static_assert(offsetof(SharedFrameSlot, height) == 4);
static_assert(offsetof(SharedFrameSlot, stride) == 8);
static_assert(offsetof(SharedFrameSlot, format) == 12);
static_assert(offsetof(SharedFrameSlot, fps) == 16);
static_assert(offsetof(SharedFrameSlot, reserved) == 20);
static_assert(offsetof(SharedFrameSlot, timestamp) == 24);
static_assert(offsetof(SharedFrameSlot, sequence) == 32);
static_assert(offsetof(SharedFrameSlot, reserved_tail) == 40);

// ---- Access to a mapped section ----------------------------------------
// `section` is the start of a mapping of exactly kSectionSize bytes.
inline SharedFrameHeader* header_of(void* section) {
  return static_cast<SharedFrameHeader*>(section);
}
inline const SharedFrameHeader* header_of(const void* section) {
  return static_cast<const SharedFrameHeader*>(section);
}
inline SharedFrameSlot* slot_of(void* section, std::uint32_t index) {
  return reinterpret_cast<SharedFrameSlot*>(static_cast<std::byte*>(section) + kSlotOffsets[index & 1u]);
}
inline const SharedFrameSlot* slot_of(const void* section, std::uint32_t index) {
  return reinterpret_cast<const SharedFrameSlot*>(static_cast<const std::byte*>(section) +
                                                  kSlotOffsets[index & 1u]);
}
inline std::uint8_t* pixels_of(SharedFrameSlot* slot) {
  return reinterpret_cast<std::uint8_t*>(slot) + kSlotHeaderSize;
}
inline const std::uint8_t* pixels_of(const SharedFrameSlot* slot) {
  return reinterpret_cast<const std::uint8_t*>(slot) + kSlotHeaderSize;
}

// ---- Reader checks (shared by every reader) ----------------------------
// Each dimension 1..3840 and at most 3840 x 2160 pixels: 3840 x 2160 and
// 2160 x 3840 fit, 3840 x 3840 does not.
constexpr bool picture_fits(std::uint32_t width, std::uint32_t height) {
  return width >= 1 && width <= kMaxDimension && height >= 1 && height <= kMaxDimension &&
         static_cast<std::uint64_t>(width) * height <= kMaxPixels;
}

enum class PictureState { kNone, kInvalid, kPicture };

// What a reader found in the section. For kPicture, `pixels` points at
// width x height x 4 bytes inside the section's active slot.
struct LatestPicture {
  PictureState state = PictureState::kNone;
  std::uint32_t slot = 0;
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  std::uint64_t sequence = 0;  // the slot's sequence
  const std::uint8_t* pixels = nullptr;

  std::size_t byte_count() const { return std::size_t{width} * height * kBytesPerPixel; }
};

// The header fields a reader decides on, loaded once.
struct HeaderSnapshot {
  std::uint32_t magic = 0;
  std::uint32_t version = 0;
  std::uint32_t active_slot = 0;
  std::uint32_t has_frame = 0;
  std::uint64_t sequence = 0;

  bool valid() const { return magic == kMagic && version == kVersion; }
};

// Loads the header fields in the order they are published, then the acquire
// fence that makes the slot they point at visible.
inline HeaderSnapshot load_header(const SharedFrameHeader& header) {
  HeaderSnapshot snapshot;
  const std::uint64_t magic_version = header.magic_version.load(std::memory_order_relaxed);
  snapshot.magic = magic_of(magic_version);
  snapshot.version = version_of(magic_version);
  snapshot.active_slot = header.active_slot.load(std::memory_order_relaxed);
  snapshot.has_frame = header.has_frame.load(std::memory_order_relaxed);
  snapshot.sequence = header.sequence.load(std::memory_order_relaxed);
  std::atomic_thread_fence(std::memory_order_acquire);
  return snapshot;
}

// Applies the reader rules to a mapped section of `section_size` bytes:
// a mapping of the wrong size, a wrong magic or version, or an active slot
// whose size is out of range is kInvalid; has_frame 0 is kNone. Reads the
// slot's width and height once, so the pixel range returned is the one that
// was checked. Never touches memory outside [section, section + section_size).
inline LatestPicture locate_latest_picture(const void* section, std::size_t section_size) {
  LatestPicture found;
  if (section == nullptr || section_size != kSectionSize) {
    found.state = PictureState::kInvalid;
    return found;
  }
  const HeaderSnapshot header = load_header(*header_of(section));
  if (!header.valid()) {
    found.state = PictureState::kInvalid;
    return found;
  }
  if (header.has_frame == 0) {
    found.state = PictureState::kNone;
    return found;
  }
  const std::uint32_t slot_index = header.active_slot & 1u;
  const SharedFrameSlot* slot = slot_of(section, slot_index);
  const std::uint32_t width = slot->width.load(std::memory_order_relaxed);
  const std::uint32_t height = slot->height.load(std::memory_order_relaxed);
  if (!picture_fits(width, height)) {
    found.state = PictureState::kInvalid;
    return found;
  }
  found.state = PictureState::kPicture;
  found.slot = slot_index;
  found.width = width;
  found.height = height;
  found.sequence = slot->sequence.load(std::memory_order_relaxed);
  found.pixels = pixels_of(slot);
  return found;
}

// ---- Writer (the one publication sequence) -------------------------------
// The fields of one picture besides its pixels and sequence; stride, format
// and the reserved word follow from the contract.
struct PictureFields {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  std::uint32_t fps = 1;  // the producer's frame rate; 0 is written as 1
  std::uint64_t timestamp = 0;
};

// A fresh header: magic and version (one 64-bit store), no picture, sequence 0.
inline void initialise_header(SharedFrameHeader& header) {
  header.magic_version.store(kMagicVersion, std::memory_order_relaxed);
  header.active_slot.store(0, std::memory_order_relaxed);
  header.has_frame.store(0, std::memory_order_relaxed);
  header.sequence.store(0, std::memory_order_relaxed);
}

// Publishes one picture through slot `slot_index` (bit 0 used): the slot's
// fields, then `fill_pixels(std::uint8_t* area)` writes width x height x 4
// bytes into the slot's pixel area (kSlotPixelCapacity bytes), then the
// release fence, then the header stores in their fixed order. The caller
// picks the slot readers are not pointed at. A picture outside the limits is
// refused (false) before anything is written, so readers keep the previous one.
template <class FillPixels>
bool publish_into_slot(void* section, std::uint32_t slot_index, const PictureFields& fields, std::uint64_t sequence,
                       FillPixels&& fill_pixels) {
  if (!picture_fits(fields.width, fields.height)) return false;
  SharedFrameSlot& slot = *slot_of(section, slot_index);
  slot.width.store(fields.width, std::memory_order_relaxed);
  slot.height.store(fields.height, std::memory_order_relaxed);
  slot.stride.store(fields.width * kBytesPerPixel, std::memory_order_relaxed);
  slot.format.store(kFormatRgba, std::memory_order_relaxed);
  slot.fps.store(fields.fps == 0 ? 1 : fields.fps, std::memory_order_relaxed);
  slot.reserved.store(1, std::memory_order_relaxed);
  slot.timestamp.store(fields.timestamp, std::memory_order_relaxed);
  slot.sequence.store(sequence, std::memory_order_relaxed);
  std::forward<FillPixels>(fill_pixels)(pixels_of(&slot));

  // Everything above must be visible before a reader can see the new slot.
  std::atomic_thread_fence(std::memory_order_release);
  SharedFrameHeader& header = *header_of(section);
  header.magic_version.store(kMagicVersion, std::memory_order_relaxed);
  header.active_slot.store(slot_index & 1u, std::memory_order_relaxed);
  header.has_frame.store(1, std::memory_order_relaxed);
  header.sequence.store(sequence, std::memory_order_relaxed);
  return true;
}

// No picture any more (output off, producer ending); the slots keep their
// bytes but readers ignore them.
inline void clear_picture(SharedFrameHeader& header) { header.has_frame.store(0, std::memory_order_release); }

// One producer's running state over a mapped section: pictures alternate
// between the two slots (always the one readers are not pointed at) and are
// numbered from 1. Owned by one producer thread; it does not own the mapping.
class SectionWriter {
 public:
  // Takes over `section` (kSectionSize bytes, mapped read/write) and
  // reinitialises its header, so sequences restart at 1.
  explicit SectionWriter(void* section) : section_(section) { initialise_header(*header_of(section_)); }

  // Publishes the next picture into the free slot; false (nothing written,
  // no sequence used) when it is outside the limits.
  template <class FillPixels>
  bool publish(const PictureFields& fields, FillPixels&& fill_pixels) {
    const std::uint32_t target = 1 - active_slot_;
    if (!publish_into_slot(section_, target, fields, sequence_ + 1, std::forward<FillPixels>(fill_pixels))) {
      return false;
    }
    ++sequence_;
    active_slot_ = target;
    return true;
  }
  void clear() { clear_picture(*header_of(section_)); }

  void* section() const { return section_; }
  // The slot of the last picture published (0 before the first).
  std::uint32_t active_slot() const { return active_slot_; }
  // The last sequence published (0 before the first).
  std::uint64_t sequence() const { return sequence_; }

 private:
  void* section_;
  std::uint32_t active_slot_ = 0;
  std::uint64_t sequence_ = 0;
};

}  // namespace quillonex::shared_frame
