#include "desktop/app/draw_fingerprint.h"

#include <cstring>

namespace quillonex {
namespace {

// Word-at-a-time mixing: the lists of one frame hold a few hundred kilobytes
// and are hashed on every frame, so a byte-wise hash would cost more than it
// saves on a fast display.
class Mixer {
 public:
  void add(const void* bytes, std::size_t size) {
    const auto* at = static_cast<const unsigned char*>(bytes);
    for (; size >= 8; size -= 8, at += 8) {
      std::uint64_t word;
      std::memcpy(&word, at, 8);
      mix(word);
    }
    std::uint64_t tail = size;  // the length keeps "ab" + "" apart from "a" + "b"
    std::memcpy(&tail, at, size);
    mix(tail ^ (std::uint64_t{size} << 56));
  }
  template <typename T>
  void add_value(const T& value) {
    add(&value, sizeof value);
  }
  std::uint64_t value() const { return state_; }

 private:
  void mix(std::uint64_t word) {
    state_ ^= word * 0x9E3779B97F4A7C15ull;
    state_ = (state_ << 29 | state_ >> 35) * 0xBF58476D1CE4E5B9ull;
  }
  std::uint64_t state_ = 0x243F6A8885A308D3ull;
};

}  // namespace

std::uint64_t draw_fingerprint(const ImDrawData& data) {
  Mixer mixer;
  mixer.add_value(data.DisplayPos);
  mixer.add_value(data.DisplaySize);
  mixer.add_value(data.FramebufferScale);
  mixer.add_value(data.CmdListsCount);
  for (int list = 0; list < data.CmdListsCount; ++list) {
    const ImDrawList& draw_list = *data.CmdLists[list];
    mixer.add(draw_list.VtxBuffer.Data, static_cast<std::size_t>(draw_list.VtxBuffer.size_in_bytes()));
    mixer.add(draw_list.IdxBuffer.Data, static_cast<std::size_t>(draw_list.IdxBuffer.size_in_bytes()));
    for (const ImDrawCmd& command : draw_list.CmdBuffer) {
      mixer.add_value(command.ClipRect);
      mixer.add_value(command.TextureId);
      mixer.add_value(command.VtxOffset);
      mixer.add_value(command.IdxOffset);
      mixer.add_value(command.ElemCount);
      mixer.add_value(command.UserCallback);
    }
  }
  return mixer.value();
}

}  // namespace quillonex
