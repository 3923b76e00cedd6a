/*
 * Runs the YUV 4:2:0 to RGBA converters over small in-memory pictures and checks their output byte
 * by byte. A TestPicture owns the sample planes and hands out the same samples in planar or
 * interleaved form; convert() runs one converter on such a view and returns the pixels in a buffer
 * of its own. The first two tests pin both colour formulas to worked numbers, the third compares
 * the AVX2 and AVX-512 forms with the scalar ones, and the last checks rows with padding.
 */
#include "desktop/decode/yuv_to_rgba.h"

#include <array>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <random>
#include <vector>

#include <gtest/gtest.h>

namespace quillonex::desktop {
namespace {

using Converter = void (*)(const Yuv420Picture&, std::uint8_t*);

// A 4:2:0 picture in both layouts, with the same samples.
struct TestPicture {
  std::uint32_t width;
  std::uint32_t height;
  std::vector<std::uint8_t> luma;
  std::vector<std::uint8_t> u_plane;
  std::vector<std::uint8_t> v_plane;
  std::vector<std::uint8_t> uv_plane;
  // Rounds up, so an odd last column or row still has a chroma sample: a width of 37 gives 19, and
  // a width of 1 gives 1.
  std::uint32_t chroma_width() const { return (width + 1) / 2; }
  std::uint32_t chroma_height() const { return (height + 1) / 2; }

  // Leaves uv_plane empty. Fill the planes, then call interleave(), and only then nv12(); planar()
  // needs no such step.
  TestPicture(std::uint32_t w, std::uint32_t h) : width(w), height(h) {
    luma.resize(std::size_t{w} * h);
    u_plane.resize(std::size_t{chroma_width()} * chroma_height());
    v_plane.resize(u_plane.size());
  }
  // Copies the samples, so a later change to u_plane or v_plane does not reach nv12() until this
  // runs again.
  void interleave() {
    uv_plane.resize(u_plane.size() * 2);
    for (std::size_t i = 0; i < u_plane.size(); ++i) {
      uv_plane[2 * i] = u_plane[i];
      uv_plane[2 * i + 1] = v_plane[i];
    }
  }
  // The picture is built from pointers into this object's vectors, so the TestPicture must outlive
  // it and its planes must not be resized meanwhile.
  Yuv420Picture planar() const {
    return i420_picture(luma.data(), width, u_plane.data(), v_plane.data(), chroma_width(), width, height);
  }
  // The chroma stride is in bytes, and each chroma position takes two of them, U then V.
  Yuv420Picture nv12() const { return nv12_picture(luma.data(), width, uv_plane.data(), chroma_width() * 2, width, height); }
};

std::vector<std::uint8_t> convert(Converter converter, const Yuv420Picture& picture) {
  // The 0x5A fill exposes pixels that a converter skips: their alpha stays 0x5A where the tests
  // expect 255.
  std::vector<std::uint8_t> rgba(std::size_t{picture.width} * picture.height * 4, 0x5A);
  converter(picture, rgba.data());
  return rgba;
}

// Every (U, V) pair once per 2 x 2 block, with luma running through all values:
// 512 x 512 pixels cover the whole input space of the chroma terms, and every
// luma value meets every U and every V (a chroma row holds one V, a chroma
// column one U), which the integer red and blue of the OpenH264 kernel rely on.
TestPicture every_chroma_pair() {
  TestPicture picture(512, 512);
  for (std::uint32_t y = 0; y < 512; ++y) {
    // The cast wraps modulo 256. Both factors are odd, so 256 neighbouring pixels along a row or
    // down a column take 256 different values.
    for (std::uint32_t x = 0; x < 512; ++x) picture.luma[y * 512 + x] = static_cast<std::uint8_t>(x * 7 + y * 3);
  }
  // The chroma plane is 256 samples wide, so the low byte of i is the column and the high byte the
  // row: i = 0x1234 stores U = 0x34 and V = 0x12.
  for (std::uint32_t i = 0; i < 256 * 256; ++i) {
    picture.u_plane[i] = static_cast<std::uint8_t>(i & 0xFF);
    picture.v_plane[i] = static_cast<std::uint8_t>(i >> 8);
  }
  picture.interleave();
  return picture;
}

// The seed fixes the samples, so a failing size fails the same way on the next run.
TestPicture random_picture(std::uint32_t width, std::uint32_t height, unsigned seed) {
  TestPicture picture(width, height);
  std::mt19937 random(seed);
  for (auto* plane : {&picture.luma, &picture.u_plane, &picture.v_plane}) {
    for (auto& sample : *plane) sample = static_cast<std::uint8_t>(random());
  }
  picture.interleave();
  return picture;
}

TEST(YuvToRgba, LimitedRangeBlackAndWhiteFromBothFormulas) {
  struct Case {
    std::uint8_t luma;
    std::array<std::uint8_t, 4> bt601;
    std::array<std::uint8_t, 4> openh264;
  };
  // The BT.601 formula is limited range (16..235); OpenH264's is full range.
  const Case cases[] = {
      {16, {0, 0, 0, 255}, {16, 16, 16, 255}},
      {235, {255, 255, 255, 255}, {235, 235, 235, 255}},
      {0, {0, 0, 0, 255}, {0, 0, 0, 255}},
      {255, {255, 255, 255, 255}, {255, 255, 255, 255}},
  };
  // With U and V at 128 the chroma terms vanish. BT.601 then gives (298*219 + 128) >> 8 = 255 for
  // luma 235, while luma 0 goes negative and luma 255 reaches 278, so those two rows also check
  // the clamping at both ends.
  for (const Case& c : cases) {
    TestPicture picture(2, 2);
    std::fill(picture.luma.begin(), picture.luma.end(), c.luma);
    picture.u_plane = {128};
    picture.v_plane = {128};
    picture.interleave();
    for (Converter converter : {convert_bt601_to_rgba_scalar, convert_bt601_to_rgba}) {
      for (const auto& rgba : {convert(converter, picture.nv12()), convert(converter, picture.planar())}) {
        for (int pixel = 0; pixel < 4; ++pixel) {
          EXPECT_EQ(std::vector(rgba.begin() + pixel * 4, rgba.begin() + pixel * 4 + 4),
                    std::vector(c.bt601.begin(), c.bt601.end()))
              << "Y " << int(c.luma);
        }
      }
    }
    const auto rgba = convert(convert_openh264_to_rgba, picture.planar());
    EXPECT_EQ(std::vector(rgba.begin(), rgba.begin() + 4), std::vector(c.openh264.begin(), c.openh264.end()));
  }
}

TEST(YuvToRgba, MidRangeColourFollowsEachFormula) {
  TestPicture picture(2, 2);
  std::fill(picture.luma.begin(), picture.luma.end(), 100);
  picture.u_plane = {150};
  picture.v_plane = {80};
  picture.interleave();
  // R = (298*84 - 409*48 + 128) >> 8 = 21; G = (25032 - 2200 + 9984 + 128) >> 8 = 128; B = (25032 + 11352 + 128) >> 8 = 142
  const auto rgba = convert(convert_bt601_to_rgba, picture.nv12());
  // All four pixels share the one chroma sample and have equal luma, so they must come out equal.
  for (int pixel = 0; pixel < 4; ++pixel) {
    EXPECT_EQ(std::vector(rgba.begin() + pixel * 4, rgba.begin() + pixel * 4 + 4),
              (std::vector<std::uint8_t>{21, 128, 142, 255}));
  }
  // R = 100 - 1.402*48 = 32.70; G = 100 - 0.344*22 + 0.714*48 = 126.70; B = 100 + 1.772*22 = 138.98
  const auto float_rgba = convert(convert_openh264_to_rgba, picture.planar());
  // The fractions are cut off, not rounded; rounding would give 33, 127 and 139.
  EXPECT_EQ(std::vector(float_rgba.begin(), float_rgba.begin() + 4), (std::vector<std::uint8_t>{32, 126, 138, 255}));
}

// Each vector form against the scalar reference of its formula.
struct VectorForm {
  const char* name;
  bool (*available)();
  Converter bt601;
  Converter openh264;
};

TEST(YuvToRgba, VectorFormsEqualTheScalarReferences) {
  const TestPicture exhaustive = every_chroma_pair();
  // Odd and non-multiple-of-16/32 sizes exercise the row tails (scalar or
  // masked) and the last chroma column; 1 x 1 and 33 x 3 the shortest ones.
  const TestPicture odd = random_picture(37, 11, 7);
  const TestPicture wide = random_picture(1920, 4, 11);
  const TestPicture tiny = random_picture(1, 1, 13);
  const TestPicture past_one_step = random_picture(33, 3, 17);
  const VectorForm forms[] = {
      {"avx2", cpu_has_avx2, convert_bt601_to_rgba_avx2, convert_openh264_to_rgba_avx2},
      {"avx512", cpu_has_avx512bw, convert_bt601_to_rgba_avx512, convert_openh264_to_rgba_avx512},
  };
  for (const VectorForm& form : forms) {
    // This check must come before any call through the form's pointers, since executing
    // instructions the processor lacks ends the whole test program.
    if (!form.available()) {
      std::printf("%s: not on this processor, not checked\n", form.name);
      continue;
    }
    for (const TestPicture* picture : {&exhaustive, &odd, &wide, &tiny, &past_one_step}) {
      for (const Yuv420Picture& layout : {picture->nv12(), picture->planar()}) {
        EXPECT_EQ(convert(form.bt601, layout), convert(convert_bt601_to_rgba_scalar, layout))
            << form.name << " " << picture->width << "x" << picture->height << " step " << layout.chroma_step;
      }
      EXPECT_EQ(convert(form.openh264, picture->planar()), convert(convert_openh264_to_rgba_scalar, picture->planar()))
          << form.name << " " << picture->width << "x" << picture->height;
    }
  }
}

TEST(YuvToRgba, ReadsStridedPlanesAndWritesEveryPixel) {
  // A picture inside larger planes (decoders pad rows); only its own samples are read.
  const std::uint32_t width = 5;
  const std::uint32_t height = 3;
  const std::ptrdiff_t stride = 32;
  // The padding stays 0, so a converter that steps by width instead of stride picks up samples
  // that do not give white.
  std::vector<std::uint8_t> luma(stride * 4, 0);
  std::vector<std::uint8_t> uv(stride * 2, 0);
  for (std::uint32_t y = 0; y < height; ++y) {
    for (std::uint32_t x = 0; x < width; ++x) luma[y * stride + x] = 235;
  }
  // Six chroma samples lie in two rows of three: i = 4 is row 1, column 1, and sets bytes 34 and
  // 35.
  for (std::uint32_t i = 0; i < 6; ++i) uv[(i / 3) * stride + (i % 3) * 2] = uv[(i / 3) * stride + (i % 3) * 2 + 1] = 128;
  const auto picture = nv12_picture(luma.data(), stride, uv.data(), stride, width, height);
  for (Converter converter : {convert_bt601_to_rgba_scalar, convert_bt601_to_rgba}) {
    const auto rgba = convert(converter, picture);
    EXPECT_EQ(rgba, std::vector<std::uint8_t>(width * height * 4, 255));
  }
}

}  // namespace
}  // namespace quillonex::desktop
