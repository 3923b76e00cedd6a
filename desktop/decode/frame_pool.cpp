/*
 * Lends out picture memory and takes it back when a frame ends. A frame built by take_pooled_frame
 * owns its buffer until it is destroyed or assigned over, and return_pixels then hands it to the
 * pool. The lock covers just the exchange with the spare slot, so allocating, filling and freeing
 * happen outside it.
 */
#include "desktop/decode/frame_pool.h"

#include <utility>

namespace quillonex::desktop {

// ---- DecodedFrame -----------------------------------------------------------

DecodedFrame::DecodedFrame(ByteVector pixels_, std::uint32_t width_, std::uint32_t height_,
                           std::shared_ptr<FramePool> pool_, std::string_view decoder_label_)
    : pixels(std::move(pixels_)), decoder_label(decoder_label_), pool(std::move(pool_)), width(width_), height(height_) {}

DecodedFrame::~DecodedFrame() { return_pixels(); }

DecodedFrame& DecodedFrame::operator=(DecodedFrame&& other) noexcept {
  if (this != &other) {
    return_pixels();
    pixels = std::move(other.pixels);
    decoder_label = other.decoder_label;
    pool = std::move(other.pool);
    width = other.width;
    height = other.height;
  }
  return *this;
}

void DecodedFrame::return_pixels() {
  // Assignment moves the pool pointer out of its source, so the source finds none here later and
  // cannot return the buffer twice.
  if (pool) pool->give_back(std::move(pixels));
  pool.reset();
  pixels = ByteVector();
}

// ---- FramePool --------------------------------------------------------------

ByteVector FramePool::take(std::size_t size) {
  std::optional<ByteVector> spare;
  {
    std::lock_guard lock(mutex_);
    spare.swap(spare_);
  }
  if (!spare) return ByteVector(size, kFillByte);
  // Bytes kept from the previous picture are not refilled.
  spare->resize(size, kFillByte);
  return std::move(*spare);
}

void FramePool::give_back(ByteVector buffer) {
  // A 256x256 RGBA picture (262,144 bytes) just qualifies; 320x200 (256,000) does not.
  if (buffer.capacity() < kMinPooledCapacity) return;
  std::lock_guard lock(mutex_);
  if (!spare_) spare_ = std::move(buffer);
  // A buffer not kept is freed with the parameter, after the lock is released.
}

void FramePool::empty() {
  std::optional<ByteVector> freed;  // freed after the lock is released
  std::lock_guard lock(mutex_);
  freed.swap(spare_);
}

bool FramePool::has_spare() const {
  std::lock_guard lock(mutex_);
  return spare_.has_value();
}

DecodedFrame take_pooled_frame(const std::shared_ptr<FramePool>& pool, std::uint32_t width, std::uint32_t height) {
  const std::size_t size = std::size_t{width} * height * 4;
  return DecodedFrame(pool->take(size), width, height, pool);
}

}  // namespace quillonex::desktop
