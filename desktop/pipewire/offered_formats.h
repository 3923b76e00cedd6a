// The formats the camera node offers (its EnumFormat params), one per
// picture format at the offered size, in this order: BGRx, RGBx, I420, NV12.
//
// The rate is the one the node delivers, as a list: the published rate
// first (the default, what a client gets when it does not choose), then the
// usual lower camera rates a client may ask for instead (15/1, say; the
// node then paces its pictures down to it). Never a range: browsers' camera
// capture reads the second value of a range as its maximum, where PipeWire
// puts the minimum, and would take the camera for a 1 picture a second one.
//
// The YUV formats state their colorimetry, which is what the conversion
// writes (picture_formats.h): BT.601 matrix, limited range, SMPTE 170M
// primaries, the BT.709 transfer curve (BT.601's own). Packed RGB comes
// first because a client that takes the first format it can read
// (GStreamer's default conversion) then needs no colour guess: Debian 12's
// pipewiresrc passes no colorimetry on and guesses BT.709 for HD YUV.
// Browsers read only the YUV ones and take them as BT.601.
//
// Pure functions; any thread.
#pragma once

#include <cstdint>
#include <optional>
#include <vector>

#include <spa/param/video/raw.h>
#include <spa/pod/builder.h>

#include "desktop/pipewire/camera_link.h"

namespace quillonex::desktop::pipewire {

inline constexpr PictureFormat kFormatOrder[] = {PictureFormat::kBGRx, PictureFormat::kRGBx, PictureFormat::kI420,
                                                 PictureFormat::kNV12};

spa_video_format spa_format_of(PictureFormat format);
std::optional<PictureFormat> picture_format_of(std::uint32_t spa_format);

// The rates offered for a published rate: it, then each of 60, 50, 30, 25,
// 24, 20, 15, 10 and 5 below it, fastest first.
std::vector<std::uint32_t> offered_rates(std::uint32_t published_fps);

// The EnumFormat params, built in `builder` (2 KiB of storage holds them
// all, at any rate; with less, the ones that fit).
std::vector<const spa_pod*> offered_format_params(spa_pod_builder& builder, const OfferedVideo& offered);

}  // namespace quillonex::desktop::pipewire
