#include "desktop/publish/snapshot.h"

#include <cerrno>
#include <chrono>
#include <fstream>
#include <limits>
#include <memory>
#include <system_error>
#include <utility>
#include <vector>

#include <turbojpeg.h>

#include "platform/user_folders.h"

namespace quillonex::desktop {
namespace {

constexpr std::uint32_t kMaxJpegSide = 65535;

std::string failed_to_save(std::string_view why) { return "Failed to save JPG snapshot: " + std::string(why); }

// The folder as the user knows it, with this system's separator.
std::string relative_folder_text() {
  return (std::filesystem::path("Pictures") / "Harbinova").make_preferred().string();
}

std::string system_error_text(int error_number, std::string_view fallback) {
  return error_number != 0 ? std::generic_category().message(error_number) : std::string(fallback);
}

// width x height x 4 fits in size_t and the span holds that many bytes.
bool pixels_cover(const RgbaView& picture) {
  const std::uint64_t pixel_count = std::uint64_t{picture.width} * picture.height;
  if (pixel_count > std::numeric_limits<std::size_t>::max() / 4) return false;
  return picture.pixels.size() >= pixel_count * 4;
}

// Writes `bytes` next to `path` and renames the copy over it: readers of
// `path` see the old file or the whole new one, never a partial one.
std::optional<std::string> write_replacing(const std::filesystem::path& path, std::span<const std::uint8_t> bytes) {
  std::filesystem::path temporary = path;
  temporary += ".tmp";
  std::error_code ignored;
  {
    errno = 0;
    std::ofstream out(temporary, std::ios::binary | std::ios::trunc);
    if (!out) return system_error_text(errno, "cannot create the file");
    out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    out.close();
    if (!out) {
      const std::string why = system_error_text(errno, "cannot write the file");
      std::filesystem::remove(temporary, ignored);
      return why;
    }
  }
  std::error_code renamed;
  std::filesystem::rename(temporary, path, renamed);
  if (renamed) {
    std::filesystem::remove(temporary, ignored);
    return renamed.message();
  }
  return std::nullopt;
}

}  // namespace

// ---- JpegEncoder ------------------------------------------------------------------

JpegEncoder::JpegEncoder() = default;

JpegEncoder::~JpegEncoder() {
  if (handle_ != nullptr) tjDestroy(handle_);
}

Result<std::span<const std::uint8_t>, std::string> JpegEncoder::encode(const RgbaView& picture, int quality) {
  if (picture.width == 0 || picture.height == 0 || picture.width > kMaxJpegSide || picture.height > kMaxJpegSide) {
    return unexpected("image dimensions " + std::to_string(picture.width) + "x" + std::to_string(picture.height) +
                      " are outside 1..65535");
  }
  if (!pixels_cover(picture)) return unexpected(std::string("the pixel buffer is shorter than the image"));
  if (handle_ == nullptr) handle_ = tjInitCompress();
  if (handle_ == nullptr) return unexpected(std::string(tjGetErrorStr2(nullptr)));
  const int width = static_cast<int>(picture.width);
  const int height = static_cast<int>(picture.height);
  // The worst case size lets TurboJPEG write into our buffer without
  // reallocating; the buffer stays for the next snapshot.
  const unsigned long capacity = tjBufSize(width, height, TJSAMP_420);
  if (capacity == static_cast<unsigned long>(-1)) return unexpected(std::string(tjGetErrorStr2(handle_)));
  if (output_capacity_ < capacity) {
    output_.reset();
    output_.reset(new std::uint8_t[capacity]);
    output_capacity_ = capacity;
  }
  unsigned char* destination = output_.get();
  unsigned long size = capacity;
  // RGBX reads the colour channels straight from the RGBA picture: the same
  // JPEG as dropping alpha first, without the copy.
  if (tjCompress2(handle_, picture.pixels.data(), width, 0, height, TJPF_RGBX, &destination, &size, TJSAMP_420,
                  quality, TJFLAG_NOREALLOC) != 0) {
    return unexpected(std::string(tjGetErrorStr2(handle_)));
  }
  return std::span<const std::uint8_t>(output_.get(), size);
}

void JpegEncoder::release_memory() {
  output_.reset();
  output_capacity_ = 0;
}

// ---- the operation ------------------------------------------------------------------

SnapshotTarget snapshot_target_now() {
  const auto since_epoch = std::chrono::system_clock::now().time_since_epoch();
  const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(since_epoch).count();
  return SnapshotTarget{platform::user_profile_folder(), seconds > 0 ? static_cast<std::uint64_t>(seconds) : 0};
}

std::filesystem::path snapshot_folder(const std::filesystem::path& profile_folder) {
  return profile_folder / "Pictures" / "Harbinova";
}

std::string snapshot_file_name(std::uint64_t unix_seconds) {
  return "Harbinova_" + std::to_string(unix_seconds) + ".jpg";
}

Snapshotter::Snapshotter(std::string section_name) : section_name_(std::move(section_name)) {}

SnapshotOutcome Snapshotter::save(const RgbaView& fallback, const SnapshotTarget& target) {
  // 1. The published picture, else the window's last preview. The copy is
  //    taken at once: the publisher may rewrite the slot while we encode.
  if (!reader_) {
    if (auto opened = SharedFrameReader::open_read_only(section_name_)) reader_.emplace(std::move(opened).value());
  }
  RgbaView picture = fallback;
  if (reader_) {
    std::size_t copied = 0;
    const SharedFrameRead read = reader_->read_latest_into([&](std::size_t bytes) {
      if (published_capacity_ < bytes) {
        published_.reset();
        published_.reset(new std::uint8_t[bytes]);
        published_capacity_ = bytes;
      }
      copied = bytes;
      return published_.get();
    });
    if (read.state == shared_frame::PictureState::kPicture) {
      picture = RgbaView{std::span<const std::uint8_t>(published_.get(), copied), read.width, read.height};
    }
  }
  if (picture.pixels.empty()) return {std::string(kNoFrameNotice), std::nullopt};
  // 2. The pixels must cover the stated size.
  if (!pixels_cover(picture)) return {std::string(kInvalidDimensionsNotice), std::nullopt};
  // 3. The folder.
  const std::filesystem::path folder = snapshot_folder(target.profile_folder);
  std::error_code created;
  std::filesystem::create_directories(folder, created);
  if (created) return {"Failed to create " + relative_folder_text() + ": " + created.message(), std::nullopt};
  // 4. Encode in memory, then write the file whole.
  auto jpeg = encoder_.encode(picture, kSnapshotJpegQuality);
  if (!jpeg) return {failed_to_save(jpeg.error()), std::nullopt};
  const std::string name = snapshot_file_name(target.unix_seconds);
  const std::filesystem::path path = folder / name;
  if (auto failure = write_replacing(path, *jpeg)) return {failed_to_save(*failure), std::nullopt};
  return {"Saved " + name, path};
}

void Snapshotter::release_memory() {
  published_.reset();
  published_capacity_ = 0;
  encoder_.release_memory();
}

}  // namespace quillonex::desktop
