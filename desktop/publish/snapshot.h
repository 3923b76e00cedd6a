// Snapshots: the picture the user is watching, saved as a JPEG file.
//
//   picture   the published picture, read from the shared frame section
//             read-only; when the section is missing or holds no picture
//             (virtual camera output off), the preview pixels the window
//             uploaded last
//   encoding  baseline JPEG of the colour channels, quality 75, 4:2:0,
//             into memory
//   file      <profile>/Pictures/Harbinova/Harbinova_{unix seconds}.jpg,
//             written as a temporary file in that folder and renamed over
//             the final name, so a failure never destroys or truncates a
//             file already there (a snapshot of the same second)
//
// Every outcome is one notice text for the window. Runs on the window
// thread; the Snapshotter (owned by the window) keeps the section's view,
// the TurboJPEG handle and the buffers between snapshots.
#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/bytes.h"
#include "base/result.h"
#include "desktop/publish/orient.h"
#include "desktop/publish/shared_frame_reader.h"
#include "platform/user_object_name.h"
#include "shared/shared_frame.h"

namespace quillonex::desktop {

inline constexpr int kSnapshotJpegQuality = 75;

inline constexpr std::string_view kNoFrameNotice = "No camera frame available to save yet";
inline constexpr std::string_view kInvalidDimensionsNotice = "Invalid video frame dimensions";

// Baseline JPEG encoding of RGBA pictures (alpha is ignored), 4:2:0.
class JpegEncoder {
 public:
  JpegEncoder();
  ~JpegEncoder();
  JpegEncoder(const JpegEncoder&) = delete;
  JpegEncoder& operator=(const JpegEncoder&) = delete;

  // The JPEG bytes, valid until the next call; the encoder's error text on
  // failure (dimensions outside 1..65535 included). The picture's pixel span
  // must hold width x height x 4 bytes.
  Result<std::span<const std::uint8_t>, std::string> encode(const RgbaView& picture, int quality);
  // Frees the output buffer kept for the next picture.
  void release_memory();

 private:
  void* handle_ = nullptr;  // tjhandle, created on first use
  // Worst-case sized, left uninitialised: only the pages a JPEG really
  // fills become resident.
  std::unique_ptr<std::uint8_t[]> output_;
  std::size_t output_capacity_ = 0;
};

// Where and when: the folder below which Pictures/Harbinova is made, and the
// wall-clock seconds that name the file.
struct SnapshotTarget {
  std::filesystem::path profile_folder;
  std::uint64_t unix_seconds = 0;
};

// The user's profile folder and the current wall clock (0 before 1970).
SnapshotTarget snapshot_target_now();

// profile/Pictures/Harbinova
std::filesystem::path snapshot_folder(const std::filesystem::path& profile_folder);
// "Harbinova_{seconds}.jpg"
std::string snapshot_file_name(std::uint64_t unix_seconds);

struct SnapshotOutcome {
  std::string notice;                          // the text to show, every outcome
  std::optional<std::filesystem::path> saved;  // the file written, on success
};

// The snapshot operation with what it keeps between snapshots: the view of
// the shared section (opened at the first snapshot that finds it and kept,
// so later snapshots read already mapped memory; the section lives as long
// as anyone holds it) and the encoder. Owned by the window.
class Snapshotter {
 public:
  // The section the frame publisher of this user writes (its per-user name).
  explicit Snapshotter(std::string section_name = platform::per_user_object_name(shared_frame::kSectionBaseName));

  // Saves the published picture, else `fallback` (the last preview picture
  // the window uploaded; no pixels: none). Never throws for I/O failures;
  // each one is the notice "Failed to create Pictures/Harbinova: {}" (the
  // system's separator) or "Failed to save JPG snapshot: {}".
  SnapshotOutcome save(const RgbaView& fallback, const SnapshotTarget& target);

  // Frees the buffers kept for the next snapshot (the copied picture, 33 MB
  // for a 4K one, and the JPEG output, of which only the pages a JPEG
  // filled are resident). The window
  // calls it where it trims its working set; the next snapshot then pays
  // for fresh memory once.
  void release_memory();

 private:
  std::string section_name_;
  std::optional<SharedFrameReader> reader_;
  // The copy of the section's picture, uninitialised until copied into.
  std::unique_ptr<std::uint8_t[]> published_;
  std::size_t published_capacity_ = 0;
  JpegEncoder encoder_;
};

}  // namespace quillonex::desktop
