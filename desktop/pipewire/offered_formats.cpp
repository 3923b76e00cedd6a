/*
 * Turns the offered size and rate into the format descriptions a client chooses from, and maps a
 * chosen format back. offered_format_params builds one object per entry of kFormatOrder, with
 * add_rates putting the list from offered_rates into each.
 */
#include "desktop/pipewire/offered_formats.h"

#include <spa/param/video/format-utils.h>

namespace quillonex::desktop::pipewire {
spa_video_format spa_format_of(PictureFormat format) {
  switch (format) {
    case PictureFormat::kI420: return SPA_VIDEO_FORMAT_I420;
    case PictureFormat::kNV12: return SPA_VIDEO_FORMAT_NV12;
    case PictureFormat::kBGRx: return SPA_VIDEO_FORMAT_BGRx;
    case PictureFormat::kRGBx: return SPA_VIDEO_FORMAT_RGBx;
  }
  // Reached only by a value outside the enumerators.
  return SPA_VIDEO_FORMAT_UNKNOWN;
}

std::optional<PictureFormat> picture_format_of(std::uint32_t spa_format) {
  // Searches through spa_format_of, so the two directions cannot disagree; a format that is not
  // offered gives nullopt.
  for (PictureFormat format : kFormatOrder) {
    if (spa_format_of(format) == spa_format) return format;
  }
  return std::nullopt;
}

namespace {

bool is_yuv(PictureFormat format) { return format == PictureFormat::kI420 || format == PictureFormat::kNV12; }

// The rate as an enumeration: the default, then every choice (the default among them).
void add_rates(spa_pod_builder& builder, std::uint32_t published_fps) {
  spa_pod_builder_prop(&builder, SPA_FORMAT_VIDEO_framerate, 0);
  spa_pod_frame choice{};
  spa_pod_builder_push_choice(&builder, &choice, SPA_CHOICE_Enum, 0);
  const std::vector<std::uint32_t> rates = offered_rates(published_fps);
  // An enum choice holds its default first and the alternatives after it, so the first rate is
  // written twice: 30 gives 30, then 30, 25, 24, 20, 15, 10, 5. The list is never empty, so
  // front() is valid.
  spa_pod_builder_fraction(&builder, rates.front(), 1);
  for (std::uint32_t rate : rates) spa_pod_builder_fraction(&builder, rate, 1);
  spa_pod_builder_pop(&builder, &choice);
}

}  // namespace

std::vector<std::uint32_t> offered_rates(std::uint32_t published_fps) {
  std::vector<std::uint32_t> rates{published_fps};
  for (std::uint32_t lower : {60u, 50u, 30u, 25u, 24u, 20u, 15u, 10u, 5u}) {
    // Strictly lower, so the published rate is not repeated. 24 gives 24, 20, 15, 10, 5; 5 or less
    // gives only itself.
    if (lower < published_fps) rates.push_back(lower);
  }
  return rates;
}

// The returned pointers lead into the builder's storage, which the caller must keep until the
// params have been used.
std::vector<const spa_pod*> offered_format_params(spa_pod_builder& builder, const OfferedVideo& offered) {
  std::vector<const spa_pod*> params;
  for (PictureFormat format : kFormatOrder) {
    // Worked out for each format, so the size announced can differ from offered.size.
    const PictureSize frame_picture = frame_size(format, offered.size);
    spa_rectangle size{frame_picture.width, frame_picture.height};
    spa_pod_frame frame{};
    spa_pod_builder_push_object(&builder, &frame, SPA_TYPE_OBJECT_Format, SPA_PARAM_EnumFormat);
    spa_pod_builder_add(&builder, SPA_FORMAT_mediaType, SPA_POD_Id(SPA_MEDIA_TYPE_video), SPA_FORMAT_mediaSubtype,
                        SPA_POD_Id(SPA_MEDIA_SUBTYPE_raw), SPA_FORMAT_VIDEO_format, SPA_POD_Id(spa_format_of(format)),
                        SPA_FORMAT_VIDEO_size, SPA_POD_Rectangle(&size), 0);
    add_rates(builder, offered.fps);
    if (is_yuv(format)) {
      spa_pod_builder_add(&builder, SPA_FORMAT_VIDEO_colorMatrix, SPA_POD_Id(SPA_VIDEO_COLOR_MATRIX_BT601),
                          SPA_FORMAT_VIDEO_colorRange, SPA_POD_Id(SPA_VIDEO_COLOR_RANGE_16_235),
                          SPA_FORMAT_VIDEO_transferFunction, SPA_POD_Id(SPA_VIDEO_TRANSFER_BT709),
                          SPA_FORMAT_VIDEO_colorPrimaries, SPA_POD_Id(SPA_VIDEO_COLOR_PRIMARIES_SMPTE170M), 0);
    }
    // Null when the builder's storage ran out: the formats that fit are offered.
    if (const auto* param = static_cast<const spa_pod*>(spa_pod_builder_pop(&builder, &frame))) params.push_back(param);
  }
  return params;
}

}  // namespace quillonex::desktop::pipewire
