/*
 * Walks an H.264 or HEVC byte stream unit by unit and parses sequence parameter sets just far
 * enough to learn the coded and the cropped size. A unit is unescaped into a bit reader, and its
 * codec's parser consumes the fields strictly in stream order, because each field starts where the
 * previous one ended. Running out of bits is remembered in the reader, not reported per read, so
 * the parsers check for it before they use a size. The payload-wide functions combine what they
 * find in the units, and nothing is kept between calls.
 */
#include "desktop/decode/decoder_stream_limits.h"

#include <algorithm>
#include <vector>

namespace quillonex::desktop {
namespace {

// The NAL units of an Annex B byte stream (bytes between start codes).
template <class Visit>
void for_each_nal_unit(std::span<const std::uint8_t> stream, Visit&& visit) {
  // Bytes before the first start code belong to no unit and are dropped. Two adjacent start codes
  // produce an empty unit, so visitors must cope with an empty span; a start code at the very end
  // produces none.
  const std::size_t size = stream.size();
  std::size_t unit_start = size;  // none yet
  std::size_t i = 0;
  while (i + 3 <= size) {
    if (stream[i] == 0 && stream[i + 1] == 0 && stream[i + 2] == 1) {
      if (unit_start < size) {
        std::size_t unit_end = i;
        while (unit_end > unit_start && stream[unit_end - 1] == 0) --unit_end;  // zero_byte of a 4-byte code
        visit(stream.subspan(unit_start, unit_end - unit_start));
      }
      i += 3;
      unit_start = i;
    } else {
      ++i;
    }
  }
  // The last unit has no start code after it and runs to the end of the stream, trailing zeros
  // included.
  if (unit_start < size) visit(stream.subspan(unit_start));
}

// Reads the bits of a NAL unit's payload, skipping emulation prevention bytes
// (00 00 03). Reading past the end sets `exhausted` and yields zeros.
class BitReader {
 public:
  explicit BitReader(std::span<const std::uint8_t> bytes) { unescape(bytes); }

  bool exhausted() const { return exhausted_; }

  // The most significant bit comes first. A count above 32 would push the earliest bits out of the
  // result.
  std::uint32_t bits(int count) {
    std::uint32_t value = 0;
    for (int i = 0; i < count; ++i) value = (value << 1) | bit();
    return value;
  }
  void skip(int count) {
    for (int i = 0; i < count; ++i) bit();
  }
  // ue(v): Exp-Golomb; more than 32 leading zeros is malformed.
  std::uint64_t unsigned_golomb() {
    // With n leading zeros the value is 2^n - 1 plus the next n bits: 00101 has n = 2, so it reads
    // as 3 + 1 = 4. With n = 32 the largest result is 2^33 - 2, hence the 64-bit type.
    int leading_zeros = 0;
    while (bit() == 0) {
      // Past the end bit() keeps returning 0, so without the exhausted_ test this loop would run
      // on to the zero limit. An overlong code sets the same flag, which leaves callers a single
      // failure to check.
      if (exhausted_ || ++leading_zeros > 32) {
        exhausted_ = true;
        return 0;
      }
    }
    return ((std::uint64_t{1} << leading_zeros) - 1) + bits64(leading_zeros);
  }
  std::int64_t signed_golomb() {
    // Codes alternate in sign: 1, 2, 3, 4 stand for 1, -1, 2, -2, and 0 stays 0.
    const std::uint64_t code = unsigned_golomb();
    const auto magnitude = static_cast<std::int64_t>((code + 1) / 2);
    return (code % 2 == 1) ? magnitude : -magnitude;
  }

 private:
  std::uint32_t bit() {
    // The position stays put at the end and the flag is never cleared, so one check after a run of
    // reads covers them all.
    if (position_ >= bytes_.size() * 8) {
      exhausted_ = true;
      return 0;
    }
    const std::uint32_t value = (bytes_[position_ / 8] >> (7 - position_ % 8)) & 1u;
    ++position_;
    return value;
  }
  std::uint64_t bits64(int count) {
    std::uint64_t value = 0;
    for (int i = 0; i < count; ++i) value = (value << 1) | bit();
    return value;
  }
  void unescape(std::span<const std::uint8_t> bytes) {
    // Parameter sets are small; the fields read here sit well within 1 KiB.
    const std::size_t limit = std::min<std::size_t>(bytes.size(), 1024);
    bytes_.reserve(limit);
    int zeros = 0;
    for (std::size_t i = 0; i < limit; ++i) {
      // A 3 after two zeros was inserted by the encoder to keep start codes out of the payload.
      // The zero count restarts there, so 00 00 03 00 00 03 becomes four zeros.
      if (zeros >= 2 && bytes[i] == 3) {
        zeros = 0;
        continue;
      }
      zeros = bytes[i] == 0 ? zeros + 1 : 0;
      bytes_.push_back(bytes[i]);
    }
  }

  std::vector<std::uint8_t> bytes_;
  std::size_t position_ = 0;
  bool exhausted_ = false;
};

// The scale values themselves are not wanted, but they decide how many codes the list occupies, so
// they have to be tracked to find the field that follows.
void skip_h264_scaling_list(BitReader& reader, int size) {
  std::int64_t last_scale = 8;
  std::int64_t next_scale = 8;
  for (int j = 0; j < size && !reader.exhausted(); ++j) {
    // Once next_scale is 0 the rest of the list carries no codes. A first delta of -8 gives 8 - 8
    // = 0, so that list takes up a single code.
    if (next_scale != 0) {
      const std::int64_t delta = reader.signed_golomb();
      // The remainder of a negative number is negative in C++, so 256 is added and the remainder
      // taken again: 8 - 10 = -2 becomes 254.
      next_scale = ((last_scale + delta) % 256 + 256) % 256;
    }
    last_scale = next_scale == 0 ? last_scale : next_scale;
  }
}

// These profiles carry extra chroma, bit depth and scaling fields near the start of the set. A
// wrong answer here would shift every later field, the size included.
bool h264_profile_has_chroma_fields(std::uint32_t profile_idc) {
  constexpr std::uint32_t kProfiles[] = {100, 110, 122, 244, 44, 83, 86, 118, 128, 138, 139, 134, 135};
  return std::find(std::begin(kProfiles), std::end(kProfiles), profile_idc) != std::end(kProfiles);
}

// H.264 keeps the unit type in the low five bits of the first byte (0x67 gives 7); HEVC keeps it
// in the six bits below the top one (0x42 gives 33).
constexpr std::uint8_t kH264SpsType = 7;
constexpr std::uint8_t kHevcSpsType = 33;

// What one sequence parameter set announces: the coded size, and the size
// its cropping window leaves visible (when the unit is long enough to say).
struct SequenceGeometry {
  CodedPictureSize coded;
  std::optional<CodedPictureSize> visible;
};

// Cropping is counted in units of the chroma sample grid: (SubWidthC,
// SubHeightC) for 4:2:0 (2, 2), 4:2:2 (2, 1), 4:4:4 and monochrome (1, 1).
struct ChromaSubsampling {
  std::uint64_t horizontal = 2;
  std::uint64_t vertical = 2;
};
ChromaSubsampling chroma_subsampling(std::uint64_t chroma_format_idc, bool separate_colour_planes) {
  // Separately coded colour planes are each treated like a monochrome picture, so they crop in
  // single samples.
  if (separate_colour_planes || chroma_format_idc == 0 || chroma_format_idc == 3) return {1, 1};
  return chroma_format_idc == 2 ? ChromaSubsampling{2, 1} : ChromaSubsampling{2, 2};
}

// The size a cropping window leaves of `coded`, or nothing when the window
// does not fit inside the picture.
std::optional<CodedPictureSize> cropped(const CodedPictureSize& coded, std::uint64_t horizontal_crop,
                                        std::uint64_t vertical_crop) {
  // The test also keeps the unsigned subtractions below from wrapping, and leaves at least one
  // column and one row.
  if (horizontal_crop >= coded.width || vertical_crop >= coded.height) return std::nullopt;
  return CodedPictureSize{coded.width - horizontal_crop, coded.height - vertical_crop};
}

std::optional<SequenceGeometry> parse_h264_sps(std::span<const std::uint8_t> nal_unit) {
  if (nal_unit.empty() || (nal_unit[0] & 0x1F) != kH264SpsType) return std::nullopt;
  BitReader reader(nal_unit.subspan(1));
  const std::uint32_t profile_idc = reader.bits(8);
  reader.skip(16);           // constraint flags, level_idc
  reader.unsigned_golomb();  // seq_parameter_set_id
  // Profiles without the chroma fields are 4:2:0, which is format 1.
  std::uint64_t chroma_format_idc = 1;
  bool separate_colour_planes = false;
  if (h264_profile_has_chroma_fields(profile_idc)) {
    chroma_format_idc = reader.unsigned_golomb();
    if (chroma_format_idc == 3) separate_colour_planes = reader.bits(1) == 1;
    reader.unsigned_golomb();                     // bit_depth_luma_minus8
    reader.unsigned_golomb();                     // bit_depth_chroma_minus8
    reader.skip(1);                               // qpprime_y_zero_transform_bypass_flag
    if (reader.bits(1) == 1) {                    // seq_scaling_matrix_present_flag
      // The first six lists are 4x4 (16 entries) and the rest 8x8 (64 entries); 4:4:4 has six of
      // the larger ones instead of two.
      const int lists = chroma_format_idc == 3 ? 12 : 8;
      for (int i = 0; i < lists && !reader.exhausted(); ++i) {
        if (reader.bits(1) == 1) skip_h264_scaling_list(reader, i < 6 ? 16 : 64);
      }
    }
  }
  reader.unsigned_golomb();  // log2_max_frame_num_minus4
  const std::uint64_t pic_order_cnt_type = reader.unsigned_golomb();
  if (pic_order_cnt_type == 0) {
    reader.unsigned_golomb();  // log2_max_pic_order_cnt_lsb_minus4
  } else if (pic_order_cnt_type == 1) {
    reader.skip(1);           // delta_pic_order_always_zero_flag
    reader.signed_golomb();   // offset_for_non_ref_pic
    reader.signed_golomb();   // offset_for_top_to_bottom_field
    const std::uint64_t cycle = std::min<std::uint64_t>(reader.unsigned_golomb(), 255);
    for (std::uint64_t i = 0; i < cycle && !reader.exhausted(); ++i) reader.signed_golomb();
  }
  reader.unsigned_golomb();  // max_num_ref_frames
  reader.skip(1);            // gaps_in_frame_num_value_allowed_flag
  const std::uint64_t width_in_mbs = reader.unsigned_golomb() + 1;
  const std::uint64_t height_in_map_units = reader.unsigned_golomb() + 1;
  const std::uint32_t frame_mbs_only = reader.bits(1);
  // Reads past the end yield zeros, so a size from a truncated unit would be made up and must not
  // be returned.
  if (reader.exhausted()) return std::nullopt;
  SequenceGeometry geometry;
  // Sizes are stored in 16-sample macroblocks, less one: 119 and 67 give 120 x 16 = 1920 and 68 x
  // 16 = 1088. When field coding is allowed a map unit spans two macroblock rows, so 33 gives 34 x
  // 16 x 2 = 1088.
  geometry.coded = CodedPictureSize{width_in_mbs * 16, height_in_map_units * 16 * (frame_mbs_only ? 1 : 2)};

  if (!frame_mbs_only) reader.skip(1);  // mb_adaptive_frame_field_flag
  reader.skip(1);                       // direct_8x8_inference_flag
  std::uint64_t crop[4] = {};           // left, right, top, bottom
  if (reader.bits(1) == 1) {            // frame_cropping_flag
    for (std::uint64_t& offset : crop) offset = reader.unsigned_golomb();
  }
  // The coded size was read in full, so it is still reported, with the visible size left empty.
  if (reader.exhausted()) return geometry;
  const ChromaSubsampling units = chroma_subsampling(chroma_format_idc, separate_colour_planes);
  // The vertical unit doubles along with the map unit. In a 4:2:0 frame-only stream a bottom
  // offset of 4 removes 4 x 2 = 8 rows, taking 1088 to 1080.
  const std::uint64_t unit_y = units.vertical * (frame_mbs_only ? 1 : 2);
  // The reader caps each offset below 2^33, so no product overflows.
  geometry.visible = cropped(geometry.coded, (crop[0] + crop[1]) * units.horizontal, (crop[2] + crop[3]) * unit_y);
  return geometry;
}

std::optional<SequenceGeometry> parse_hevc_sps(std::span<const std::uint8_t> nal_unit) {
  // An HEVC unit header is two bytes long, one more than in H.264.
  if (nal_unit.size() < 2 || ((nal_unit[0] >> 1) & 0x3F) != kHevcSpsType) return std::nullopt;
  BitReader reader(nal_unit.subspan(2));
  reader.skip(4);  // sps_video_parameter_set_id
  const std::uint32_t max_sub_layers_minus1 = reader.bits(3);
  reader.skip(1);   // sps_temporal_id_nesting_flag
  reader.skip(96);  // general profile, tier, flags and level
  // The count comes from three bits and is at most 7, so eight entries are enough.
  bool profile_present[8] = {};
  bool level_present[8] = {};
  for (std::uint32_t i = 0; i < max_sub_layers_minus1; ++i) {
    profile_present[i] = reader.bits(1) == 1;
    level_present[i] = reader.bits(1) == 1;
  }
  // The flag pairs are padded to eight pairs whenever there are sub-layers: two sub-layers use 4
  // bits, and 12 more are skipped.
  if (max_sub_layers_minus1 > 0) reader.skip(2 * static_cast<int>(8 - max_sub_layers_minus1));
  for (std::uint32_t i = 0; i < max_sub_layers_minus1; ++i) {
    if (profile_present[i]) reader.skip(88);
    if (level_present[i]) reader.skip(8);
  }
  reader.unsigned_golomb();  // sps_seq_parameter_set_id
  const std::uint64_t chroma_format_idc = reader.unsigned_golomb();
  bool separate_colour_planes = false;
  if (chroma_format_idc == 3) separate_colour_planes = reader.bits(1) == 1;
  const std::uint64_t width = reader.unsigned_golomb();
  const std::uint64_t height = reader.unsigned_golomb();
  if (reader.exhausted()) return std::nullopt;
  SequenceGeometry geometry;
  // HEVC stores the size directly in luma samples, so nothing is added or scaled as it is for
  // H.264.
  geometry.coded = CodedPictureSize{width, height};

  std::uint64_t window[4] = {};  // left, right, top, bottom
  if (reader.bits(1) == 1) {     // conformance_window_flag
    for (std::uint64_t& offset : window) offset = reader.unsigned_golomb();
  }
  if (reader.exhausted()) return geometry;
  const ChromaSubsampling units = chroma_subsampling(chroma_format_idc, separate_colour_planes);
  geometry.visible =
      cropped(geometry.coded, (window[0] + window[1]) * units.horizontal, (window[2] + window[3]) * units.vertical);
  return geometry;
}

}  // namespace

std::optional<CodedPictureSize> h264_sps_picture_size(std::span<const std::uint8_t> nal_unit) {
  const auto geometry = parse_h264_sps(nal_unit);
  if (!geometry) return std::nullopt;
  return geometry->coded;
}

std::optional<CodedPictureSize> hevc_sps_picture_size(std::span<const std::uint8_t> nal_unit) {
  const auto geometry = parse_hevc_sps(nal_unit);
  if (!geometry) return std::nullopt;
  return geometry->coded;
}

std::optional<CodedPictureSize> visible_picture_size(VideoCodec codec, std::span<const std::uint8_t> payload) {
  std::optional<CodedPictureSize> visible;
  if (codec != VideoCodec::H264 && codec != VideoCodec::Hevc) return visible;
  for_each_nal_unit(payload, [&](std::span<const std::uint8_t> unit) {
    const auto geometry = codec == VideoCodec::H264 ? parse_h264_sps(unit) : parse_hevc_sps(unit);
    // A later set replaces an earlier one, but one that is cut short or whose window does not fit
    // leaves the earlier answer standing.
    if (geometry && geometry->visible) visible = geometry->visible;
  });
  return visible;
}

bool coded_stream_within_limits(VideoCodec codec, std::span<const std::uint8_t> payload) {
  if (codec != VideoCodec::H264 && codec != VideoCodec::Hevc) return true;
  bool within = true;
  for_each_nal_unit(payload, [&](std::span<const std::uint8_t> unit) {
    const auto size = codec == VideoCodec::H264 ? h264_sps_picture_size(unit) : hevc_sps_picture_size(unit);
    // The coded size is compared, not the cropped one, so a small window cannot hide a large
    // picture. A size equal to the limit passes, and a set whose size cannot be read does not
    // change the result.
    if (size && (size->width > kMaxPictureDimension || size->height > kMaxPictureDimension)) within = false;
  });
  return within;
}

bool contains_coded_slice(VideoCodec codec, std::span<const std::uint8_t> payload) {
  bool found = false;
  for_each_nal_unit(payload, [&](std::span<const std::uint8_t> unit) {
    // Adjacent start codes yield empty units, which have no header byte to read.
    if (unit.empty()) return;
    if (codec == VideoCodec::Hevc) {
      found = found || ((unit[0] >> 1) & 0x3F) < 32;  // VCL unit types 0-31
    } else {
      const int type = unit[0] & 0x1F;
      found = found || (type >= 1 && type <= 5);  // coded slices, IDR included
    }
  });
  return found;
}

}  // namespace quillonex::desktop
