// The wait between two samples of a delivering thread (the DirectShow push
// thread, the Media Foundation stream's delivery thread): until a picture
// newer than the last sample's is published, or until the pacing time since
// the last sample has passed (frame_fill.h), so that the previous picture or
// the placeholder is repeated. Used by the one thread that owns the reader
// and the watch.
#pragma once

#include <atomic>

#include "camera/frame_reader.h"
#include "camera/live_watch.h"

namespace quillonex::camera {

// The section's sequence into the watch: a picture is published, or not.
void observe_section(const SharedFrameReader& reader, LiveWatch& watch);

// Returns early when `keep_waiting` turns false (the thread is told to stop).
void wait_for_next_picture(SharedFrameReader& reader, LiveWatch& watch, LiveWatch::Clock::time_point last_sample,
                           const std::atomic<bool>& keep_waiting);

}  // namespace quillonex::camera
