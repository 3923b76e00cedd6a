// FramePool: the decoder chain's recycler for picture buffers. It keeps at
// most one spare buffer, and only one large enough to be worth keeping
// (kMinPooledCapacity), so a stream at one resolution allocates its picture
// memory once while small pictures never pin memory.
//
// One pool per decoder chain, held through shared_ptr by the chain and by
// every DecodedFrame it issued; it lives until the last of them is gone.
// Buffers come back from whichever thread drops a frame, so the spare slot is
// guarded by a lock.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>

#include "desktop/decode/decoded_frame.h"
#include "base/bytes.h"

namespace quillonex::desktop {

class FramePool {
 public:
  // Smallest capacity a returned buffer needs to become the spare (256 KiB).
  static constexpr std::size_t kMinPooledCapacity = 262'144;
  // Bytes a buffer gains when it grows read 0xFF until a picture is written.
  static constexpr std::uint8_t kFillByte = 0xFF;

  // A buffer of `size` bytes: the spare resized to it if there is one, else a new one.
  ByteVector take(std::size_t size);
  // Keeps `buffer` as the spare when there is none yet and it is large enough; frees it otherwise.
  void give_back(ByteVector buffer);
  // Frees the spare (the session does this while nobody watches the stream).
  void empty();
  bool has_spare() const;

 private:
  mutable std::mutex mutex_;
  std::optional<ByteVector> spare_;
};

// A frame of width x height RGBA pixels whose buffer comes from `pool` and goes back to it.
DecodedFrame take_pooled_frame(const std::shared_ptr<FramePool>& pool, std::uint32_t width, std::uint32_t height);

}  // namespace quillonex::desktop
