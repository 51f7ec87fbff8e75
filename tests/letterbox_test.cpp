#include "detector/internal/letterbox.h"

#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <vector>

namespace osmerel {
namespace internal {
namespace {

constexpr bool kLittleEndian = __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__;

// A semi-planar picture with its own storage; chroma rows follow the layout.
struct Picture {
  std::vector<std::uint8_t> bytes;
  SemiPlanarImage image;

  Picture(int width, int height, int hor_stride, int ver_stride, ChromaLayout layout) {
    const bool half_height = layout == ChromaLayout::kNv12 || layout == ChromaLayout::kNv21;
    const int chroma_rows = half_height ? (height + 1) / 2 : height;
    bytes.assign(static_cast<size_t>(hor_stride) * (ver_stride + chroma_rows), 0);
    image = {bytes.data(), width, height, hor_stride, ver_stride, layout};
  }
  std::uint8_t* luma(int x, int y) { return &bytes[static_cast<size_t>(y) * image.hor_stride + x]; }
  std::uint8_t* chroma_row(int row) {
    return &bytes[static_cast<size_t>(image.hor_stride) * (image.ver_stride + row)];
  }
};

Picture RandomPicture(int width, int height, int hor_stride, int ver_stride, ChromaLayout layout,
                      unsigned seed) {
  Picture picture(width, height, hor_stride, ver_stride, layout);
  std::mt19937 random(seed);
  for (auto& byte : picture.bytes) byte = static_cast<std::uint8_t>(random());
  return picture;
}

std::vector<InstructionSet> SupportedKernels() {
  std::vector<InstructionSet> kernels;
  for (InstructionSet isa : kAllInstructionSets) {
    if (InstructionSetSupported(isa)) kernels.push_back(isa);
  }
  return kernels;
}

std::vector<std::uint8_t> RunLetterbox(const SemiPlanarImage& image, int dst_width, int dst_height,
                                       bool fast, InstructionSet kernel = FastestInstructionSet()) {
  std::vector<std::uint8_t> out(static_cast<size_t>(dst_width) * dst_height * 3, kLetterboxGrey);
  const LetterboxInfo info = ComputeLetterbox(image.width, image.height, dst_width, dst_height);
  if (fast) {
    LetterboxMaps maps;
    LetterboxFast(image, info, dst_width, out.data(), &maps, kernel);
  } else {
    LetterboxReference(image, info, dst_width, out.data());
  }
  return out;
}

TEST(LetterboxGeometry, FitsAndCentresThePicture) {
  struct Case {
    int src_w, src_h, dst_w, dst_h;
    float scale;
    int resized_w, resized_h, pad_x, pad_y;
  };
  const Case cases[] = {
      {640, 640, 640, 640, 1.0f, 640, 640, 0, 0},
      {1920, 1080, 640, 640, 640.0f / 1920.0f, 640, 360, 0, 140},
      {641, 640, 640, 640, 640.0f / 641.0f, 640, 639, 0, 0},
      {640, 480, 640, 640, 1.0f, 640, 480, 0, 80},
      {7, 5, 640, 640, 640.0f / 7.0f, 640, 457, 0, 91},
      {1080, 1920, 640, 640, 640.0f / 1920.0f, 360, 640, 140, 0},
      // A sliver that would round to nothing still gets one row.
      {10000, 1, 640, 640, 640.0f / 10000.0f, 640, 1, 0, 319},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.src_w << "x" << c.src_h);
    const LetterboxInfo info = ComputeLetterbox(c.src_w, c.src_h, c.dst_w, c.dst_h);
    EXPECT_EQ(info.scale, c.scale);
    EXPECT_EQ(info.resized_width, c.resized_w);
    EXPECT_EQ(info.resized_height, c.resized_h);
    EXPECT_EQ(info.pad_x, c.pad_x);
    EXPECT_EQ(info.pad_y, c.pad_y);
  }
  EXPECT_FLOAT_EQ(ComputeLetterbox(1920, 1080, 640, 640).scale, 0.33333334f);
}

TEST(LetterboxColour, Bt601LimitedRange) {
  struct Case {
    int y, u, v;
    int r, g, b;
  };
  const Case cases[] = {
      {16, 128, 128, 0, 0, 0},        {235, 128, 128, 255, 255, 255}, {81, 90, 240, 255, 0, 0},
      {145, 54, 34, 0, 255, 1},       {41, 240, 110, 0, 0, 255},      {0, 0, 0, 0, 135, 0},
      {255, 255, 255, 255, 125, 255}, {126, 128, 128, 128, 128, 128},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "YUV " << c.y << "," << c.u << "," << c.v);
    std::uint8_t r, g, b;
    YuvToRgb(c.y, c.u, c.v, &r, &g, &b);
    EXPECT_EQ(r, c.r);
    EXPECT_EQ(g, c.g);
    EXPECT_EQ(b, c.b);
  }
}

// The regrouped 16-bit arithmetic of every kernel against the formula, for
// every luma with every chroma pair.
TEST(LetterboxColour, KernelConversionMatchesFormulaEverywhere) {
  std::vector<std::uint8_t> luma(256);
  for (int y = 0; y < 256; ++y) luma[y] = static_cast<std::uint8_t>(y);
  std::vector<std::uint16_t> chroma(256);
  std::vector<std::uint8_t> rgb(256 * 3);
  for (InstructionSet kernel : SupportedKernels()) {
    SCOPED_TRACE(testing::Message() << "kernel " << InstructionSetName(kernel));
    int mismatches = 0;
    for (int u = 0; u < 256; ++u) {
      for (int v = 0; v < 256; ++v) {
        const std::uint8_t pair[2] = {static_cast<std::uint8_t>(u), static_cast<std::uint8_t>(v)};
        std::uint16_t word;
        std::memcpy(&word, pair, 2);
        chroma.assign(256, word);
        ConvertToRgb(kernel, luma.data(), chroma.data(), 256, !kLittleEndian, rgb.data());
        for (int y = 0; y < 256; ++y) {
          std::uint8_t expected[3];
          YuvToRgb(y, u, v, &expected[0], &expected[1], &expected[2]);
          if (std::memcmp(&rgb[3 * y], expected, 3) != 0 && ++mismatches <= 5) {
            ADD_FAILURE() << "YUV " << y << "," << u << "," << v << ": " << int{rgb[3 * y]} << ","
                          << int{rgb[3 * y + 1]} << "," << int{rgb[3 * y + 2]};
          }
        }
      }
    }
    EXPECT_EQ(mismatches, 0);
  }
}

// Counts around every kernel's step: the part past the whole steps is
// converted like the rest, and nothing past the last pixel is written.
TEST(LetterboxColour, KernelConversionOfAnyCountStopsAtTheLastPixel) {
  std::mt19937 random(11);
  std::vector<std::uint8_t> luma(100);
  std::vector<std::uint16_t> chroma(100);
  for (auto& y : luma) y = static_cast<std::uint8_t>(random());
  for (auto& pair : chroma) pair = static_cast<std::uint16_t>(random());
  for (InstructionSet kernel : SupportedKernels()) {
    for (int count : {0, 1, 15, 16, 17, 31, 32, 33, 47, 100}) {
      SCOPED_TRACE(testing::Message()
                   << "kernel " << InstructionSetName(kernel) << " count " << count);
      std::vector<std::uint8_t> rgb(3 * count + 8, 0xA5);
      ConvertToRgb(kernel, luma.data(), chroma.data(), count, !kLittleEndian, rgb.data());
      std::vector<std::uint8_t> expected(3 * count + 8, 0xA5);
      for (int x = 0; x < count; ++x) {
        std::uint8_t pair[2];
        std::memcpy(pair, &chroma[x], 2);
        YuvToRgb(luma[x], pair[0], pair[1], &expected[3 * x], &expected[3 * x + 1],
                 &expected[3 * x + 2]);
      }
      EXPECT_EQ(rgb, expected);
    }
  }
}

TEST(Letterbox, FastMatchesReferenceByteForByte) {
  struct Case {
    ChromaLayout layout;
    int width, height, hor_stride, ver_stride, dst_w, dst_h;
  };
  const Case cases[] = {
      {ChromaLayout::kNv12, 1920, 1080, 1920, 1088, 640, 640},
      {ChromaLayout::kNv12, 7, 5, 8, 6, 640, 640},
      {ChromaLayout::kNv21, 641, 640, 656, 640, 640, 640},
      {ChromaLayout::kNv16, 33, 17, 48, 20, 64, 48},
      {ChromaLayout::kNv61, 333, 211, 336, 211, 320, 256},
      {ChromaLayout::kNv12, 1, 1, 2, 1, 16, 16},
      {ChromaLayout::kNv21, 3, 1001, 4, 1001, 32, 32},
      {ChromaLayout::kNv16, 100, 100, 100, 100, 37, 23},
      // Shuffle windows: one that must end on the row's last byte, a last
      // chroma pair reaching past an odd width, a block that needs a window
      // for every pixel.
      {ChromaLayout::kNv12, 16, 16, 16, 16, 16, 16},
      {ChromaLayout::kNv21, 17, 9, 18, 9, 17, 40},
      {ChromaLayout::kNv61, 10000, 3, 10000, 3, 640, 640},
  };
  unsigned seed = 1;
  for (const Case& c : cases) {
    const Picture picture =
        RandomPicture(c.width, c.height, c.hor_stride, c.ver_stride, c.layout, seed++);
    const std::vector<std::uint8_t> expected = RunLetterbox(picture.image, c.dst_w, c.dst_h, false);
    for (InstructionSet kernel : SupportedKernels()) {
      SCOPED_TRACE(testing::Message() << "kernel " << InstructionSetName(kernel) << " layout "
                                      << static_cast<int>(c.layout) << " " << c.width << "x"
                                      << c.height << " into " << c.dst_w << "x" << c.dst_h);
      EXPECT_EQ(RunLetterbox(picture.image, c.dst_w, c.dst_h, true, kernel), expected);
    }
  }
}

TEST(Letterbox, BorderStaysGreyOutsideThePicture) {
  Picture picture = RandomPicture(1920, 1080, 1920, 1080, ChromaLayout::kNv12, 3);
  // A black picture cannot be mistaken for the border.
  std::fill(picture.bytes.begin(), picture.bytes.begin() + 1920 * 1080, 16);
  std::fill(picture.bytes.begin() + 1920 * 1080, picture.bytes.end(), 128);
  const std::vector<std::uint8_t> out = RunLetterbox(picture.image, 640, 640, true);
  for (int row : {0, 139, 500, 639}) {
    for (int x = 0; x < 640 * 3; ++x) {
      ASSERT_EQ(out[row * 640 * 3 + x], kLetterboxGrey) << "row " << row;
    }
  }
  for (int row : {140, 499}) {
    for (int x = 0; x < 640 * 3; ++x) ASSERT_EQ(out[row * 640 * 3 + x], 0) << "row " << row;
  }
}

TEST(Letterbox, LastRowOfNearlySquarePictureStaysGrey) {
  const Picture picture = RandomPicture(641, 640, 641, 640, ChromaLayout::kNv12, 4);
  const std::vector<std::uint8_t> out = RunLetterbox(picture.image, 640, 640, true);
  for (int x = 0; x < 640 * 3; ++x) ASSERT_EQ(out[639 * 640 * 3 + x], kLetterboxGrey);
}

// The same picture in all four layouts: pair order swapped for the VU forms,
// chroma rows repeated for the 4:2:2 forms.
TEST(Letterbox, AllLayoutsOfOnePictureGiveTheSameRgb) {
  const int width = 37, height = 23, stride = 40, ver_stride = 24;
  const Picture nv12 = RandomPicture(width, height, stride, ver_stride, ChromaLayout::kNv12, 5);
  Picture nv21(width, height, stride, ver_stride, ChromaLayout::kNv21);
  Picture nv16(width, height, stride, ver_stride, ChromaLayout::kNv16);
  Picture nv61(width, height, stride, ver_stride, ChromaLayout::kNv61);
  for (Picture* p : {&nv21, &nv16, &nv61}) {
    std::copy(nv12.bytes.begin(), nv12.bytes.begin() + stride * ver_stride, p->bytes.begin());
  }
  Picture& source = const_cast<Picture&>(nv12);
  for (int y = 0; y < height; ++y) {
    const std::uint8_t* from = source.chroma_row(y / 2);
    for (int x = 0; x + 1 < stride; x += 2) {
      if (y % 2 == 0) {
        nv21.chroma_row(y / 2)[x] = from[x + 1];
        nv21.chroma_row(y / 2)[x + 1] = from[x];
      }
      nv16.chroma_row(y)[x] = from[x];
      nv16.chroma_row(y)[x + 1] = from[x + 1];
      nv61.chroma_row(y)[x] = from[x + 1];
      nv61.chroma_row(y)[x + 1] = from[x];
    }
  }
  for (bool fast : {true, false}) {
    const std::vector<std::uint8_t> expected = RunLetterbox(nv12.image, 64, 64, fast);
    EXPECT_EQ(RunLetterbox(nv21.image, 64, 64, fast), expected);
    EXPECT_EQ(RunLetterbox(nv16.image, 64, 64, fast), expected);
    EXPECT_EQ(RunLetterbox(nv61.image, 64, 64, fast), expected);
  }
}

// Padding rows between the planes must never be read as chroma.
TEST(Letterbox, ChromaPlaneIsFoundThroughTheVerticalStride) {
  const Picture tight = RandomPicture(24, 16, 24, 16, ChromaLayout::kNv12, 6);
  Picture padded(24, 16, 32, 24, ChromaLayout::kNv12);
  std::fill(padded.bytes.begin(), padded.bytes.end(), 255);
  Picture& source = const_cast<Picture&>(tight);
  for (int y = 0; y < 16; ++y)
    std::copy(source.luma(0, y), source.luma(0, y) + 24, padded.luma(0, y));
  for (int row = 0; row < 8; ++row) {
    std::copy(source.chroma_row(row), source.chroma_row(row) + 24, padded.chroma_row(row));
  }
  EXPECT_EQ(RunLetterbox(padded.image, 48, 48, true), RunLetterbox(tight.image, 48, 48, true));
  EXPECT_EQ(RunLetterbox(padded.image, 48, 48, false), RunLetterbox(tight.image, 48, 48, false));
}

TEST(Letterbox, MapsFollowAChangeOfPictureSize) {
  const Picture large = RandomPicture(64, 48, 64, 48, ChromaLayout::kNv12, 7);
  const Picture small = RandomPicture(20, 30, 20, 30, ChromaLayout::kNv12, 8);
  LetterboxMaps maps;
  for (const Picture* p : {&large, &small, &large}) {
    std::vector<std::uint8_t> out(32 * 32 * 3, kLetterboxGrey);
    const LetterboxInfo info = ComputeLetterbox(p->image.width, p->image.height, 32, 32);
    LetterboxFast(p->image, info, 32, out.data(), &maps);
    EXPECT_EQ(out, RunLetterbox(p->image, 32, 32, false));
  }
}

}  // namespace
}  // namespace internal
}  // namespace osmerel
