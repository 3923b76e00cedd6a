// Reading a transform's NV12 output: the buffer must hold every row the
// geometry describes, odd heights included, before anything is converted.
#include "desktop/decode/mf/nv12_output.h"

#include <vector>

#include <gtest/gtest.h>

namespace quillonex::desktop::mf {
namespace {

TEST(Nv12Output, BufferMustHoldTheChromaRowsOfOddHeights) {
  struct Case {
    const char* what;
    Nv12Geometry geometry;
    std::size_t length;
    bool converts;
  };
  // 5 x 3 in rows of 6 bytes: 3 luma rows and 2 chroma rows = 30 bytes.
  const Nv12Geometry odd{.width = 5, .height = 3, .plane_height = 3, .stride = 6};
  const Nv12Geometry padded{.width = 5, .height = 3, .plane_height = 4, .stride = 6};
  const Case cases[] = {
      {"odd height, whole buffer", odd, 30, true},
      {"odd height, last chroma row cut", odd, 29, false},
      {"chroma after 4 coded rows", padded, 6 * 4 + 6 * 2, true},
      {"chroma after 4 coded rows, cut", padded, 6 * 4 + 6 * 2 - 1, false},
      {"stride narrower than a row", Nv12Geometry{.width = 5, .height = 3, .plane_height = 3, .stride = 4}, 64, false},
      {"empty picture", Nv12Geometry{.width = 0, .height = 3, .plane_height = 3, .stride = 6}, 64, false},
  };
  auto pool = std::make_shared<FramePool>();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const std::vector<std::uint8_t> buffer(c.length, 128);
    std::optional<DecodedFrame> picture;
    EXPECT_EQ(convert_nv12_output(buffer.data(), buffer.size(), c.geometry, picture, pool), c.converts);
    EXPECT_EQ(picture.has_value(), c.converts);
    if (c.converts) {
      EXPECT_LE(nv12_buffer_bytes(c.geometry), c.length) << "output buffers are made this large";
    }
  }
}

TEST(Nv12Output, StreamVisibleSizeNarrowsOnlyWithoutAperture) {
  const CodedPictureSize visible{1920, 1080};
  const Nv12Geometry coded{.width = 1920, .height = 1088, .plane_height = 1088, .stride = 1920};
  EXPECT_EQ(shown_geometry(coded, visible).height, 1080u);
  EXPECT_EQ(shown_geometry(coded, std::nullopt).height, 1088u);
  Nv12Geometry from_aperture = coded;
  from_aperture.aperture_given = true;
  EXPECT_EQ(shown_geometry(from_aperture, visible).height, 1088u);
  // Never larger than the buffer's own frame.
  EXPECT_EQ(shown_geometry(coded, CodedPictureSize{4096, 4096}).width, 1920u);
}

}  // namespace
}  // namespace quillonex::desktop::mf
