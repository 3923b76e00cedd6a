// What the push thread puts into each sample and how long it waits before
// the next one, decided from the shared frame section (shared/shared_frame.h):
// the live picture when one is published, the placeholder bars otherwise.
//
// Portable: `section` is the start of a read-only mapping of the whole
// section, or null while the reader is not open. Called only by the push
// thread that owns the PlaceholderCache.
#pragma once

#include <chrono>

#include "camera/nv12_convert.h"
#include "camera/pixel_convert.h"

namespace quillonex::camera {

// The header as far as pacing cares.
enum class SectionState {
  NotOpen,        // no reader
  WrongMagic,     // mapped, but no publisher has initialised it
  Publishing,     // magic, version 2 and has_frame set
  Idle,           // magic right otherwise (no picture, or another version)
};

SectionState inspect_section(const void* section);

// The wait before the next sample: on the frame event when the reader has
// one (a signal ends it early), else a plain sleep.
struct PacingWait {
  bool on_event = false;
  std::chrono::milliseconds timeout{0};
};

PacingWait pacing_wait(SectionState state, bool reader_has_event);

// Fills one sample. Returns true when a live picture was delivered (the
// placeholder cache is then emptied), false for the placeholder.
bool fill_sample(const void* section, PlaceholderCache& placeholder, const OutputPicture& output);
// The same for an NV12 sample (the Media Foundation camera).
bool fill_nv12_sample(const void* section, Nv12PlaceholderCache& placeholder, const Nv12Picture& output);

}  // namespace quillonex::camera
