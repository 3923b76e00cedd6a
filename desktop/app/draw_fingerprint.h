// A fingerprint of everything one frame of the toolkit would put on screen:
// the display rectangle and every draw list's vertices, indices and commands
// (clip rectangles, textures, ranges). Two frames with equal fingerprints
// draw the same pixels as long as no texture's contents changed in between,
// so the window can skip drawing and presenting a frame that repeats the
// last one shown (most idle frames do).
#pragma once

#include <cstdint>

#include <imgui.h>

namespace quillonex {

std::uint64_t draw_fingerprint(const ImDrawData& data);

}  // namespace quillonex
