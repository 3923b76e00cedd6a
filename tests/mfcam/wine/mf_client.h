// Helpers of the Media Foundation camera's Wine tests: the DLL loaded by
// path with its exports, the media source made through the DLL's class
// factory, events read from a generator with a deadline, and picture
// comparison in decibels. Used by the test thread only.
#pragma once

#include "mfcam/mf_headers.h"

#include <mfreadwrite.h>

#include <chrono>
#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "camera/com_base.h"
#include "wine_support.h"

namespace quillonex::mfcam::testing {

using camera::ComPtr;

// {5E1C9CE1-73BC-4C93-8ACC-2AA1D7192B2A}
inline constexpr GUID kSourceClsid = {0x5E1C9CE1, 0x73BC, 0x4C93, {0x8A, 0xCC, 0x2A, 0xA1, 0xD7, 0x19, 0x2B, 0x2A}};
inline constexpr wchar_t kSourceClassKey[] = L"CLSID\\{5E1C9CE1-73BC-4C93-8ACC-2AA1D7192B2A}";
// The identifier of the source's one stream.
inline constexpr DWORD kStreamId = 0;

// The Media Foundation camera's DLL, loaded once for the whole program.
using MfcamLibrary = vcam::testing::ComServerDll;
const MfcamLibrary& mfcam_library();

// The activation object through the DLL's exports (no registration), and
// the source it activates.
ComPtr<IMFActivate> create_activate();
ComPtr<IMFMediaSource> activate_source(IMFActivate& activate);

// The next event of `generator`, or null when none comes within `patience`.
ComPtr<IMFMediaEvent> next_event(IMFMediaEventGenerator& generator, std::chrono::milliseconds patience);
MediaEventType type_of(IMFMediaEvent& event);

// One sample's bytes, copied out of its buffers.
std::vector<std::uint8_t> sample_bytes(IMFSample& sample);

// Peak signal-to-noise ratio of two pictures of equal size over R, G, B
// (8-bit; a fourth byte per pixel is ignored), in dB; 99 for identical ones.
double psnr_rgb(std::span<const std::uint8_t> a, std::span<const std::uint8_t> b, std::size_t bytes_per_pixel);

// NV12 (BT.601 studio range) back to 8-bit RGB, 3 bytes per pixel, with the
// real-number inverse of the matrix: the judge of the source's conversion.
std::vector<std::uint8_t> nv12_to_rgb(std::span<const std::uint8_t> nv12, std::uint32_t width, std::uint32_t height);
// RGBA (or BGRX when `bgr`) to 3 bytes per pixel R, G, B.
std::vector<std::uint8_t> to_rgb(std::span<const std::uint8_t> pixels, bool bgr);

}  // namespace quillonex::mfcam::testing
