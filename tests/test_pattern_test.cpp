#include "runcore/test_pattern.h"

#include <gtest/gtest.h>

#include <cstddef>
#include <cstdint>
#include <vector>

namespace tarnwick {
namespace {

constexpr std::uint8_t kUntouched = 0xA5;

struct Geometry {
  int width;
  int height;
  int hor_stride;
  int ver_stride;
};

std::size_t BufferSize(const Geometry& g) {
  return static_cast<std::size_t>(g.hor_stride) * g.ver_stride * 3 / 2;
}

// Exactly the size the caller guarantees, so AddressSanitizer sees any
// write past the end.
std::vector<std::uint8_t> Fill(const Geometry& g, int frame, bool reference) {
  std::vector<std::uint8_t> buffer(BufferSize(g), kUntouched);
  if (reference) {
    FillTestPatternNv12Reference(buffer.data(), g.width, g.height, g.hor_stride, g.ver_stride,
                                 frame);
  } else {
    FillTestPatternNv12(buffer.data(), g.width, g.height, g.hor_stride, g.ver_stride, frame);
  }
  return buffer;
}

class PicturePattern : public ::testing::Test {
 protected:
  static constexpr Geometry kGeometry{300, 6, 320, 8};
  std::uint8_t Luma(int x, int y) const {
    return buffer_[static_cast<std::size_t>(y) * kGeometry.hor_stride + x];
  }
  std::uint8_t Chroma(int x, int r) const {
    return buffer_[static_cast<std::size_t>(kGeometry.hor_stride) * kGeometry.ver_stride +
                   static_cast<std::size_t>(r) * kGeometry.hor_stride + x];
  }
  void Render(int frame) { buffer_ = Fill(kGeometry, frame, false); }
  std::vector<std::uint8_t> buffer_;
};

TEST_F(PicturePattern, FirstFrameRampsAndWraps) {
  Render(0);
  EXPECT_EQ(Luma(0, 0), 0);
  EXPECT_EQ(Luma(1, 0), 3);
  EXPECT_EQ(Luma(0, 1), 2);
  EXPECT_EQ(Luma(86, 0), 2);  // 258 wraps to 2
  EXPECT_EQ(Chroma(0, 0), 96);
  EXPECT_EQ(Chroma(1, 0), 160);
  EXPECT_EQ(Chroma(2, 0), 97);
  EXPECT_EQ(Chroma(1, 1), 159);
  EXPECT_EQ(Chroma(128, 0), 96);  // U repeats every 64 pairs
  EXPECT_EQ(Chroma(126, 0), 159);
}

TEST_F(PicturePattern, MovesWithTheFrameNumber) {
  Render(1);
  EXPECT_EQ(Luma(0, 0), 5);
  EXPECT_EQ(Chroma(0, 0), 99);
  EXPECT_EQ(Chroma(1, 0), 158);
  Render(32);
  EXPECT_EQ(Chroma(1, 0), 160);
  Render(256);
  EXPECT_EQ(Luma(0, 0), 0);
}

TEST_F(PicturePattern, PaddingIsBlackAndNeutral) {
  Render(7);
  for (int y = 0; y < kGeometry.ver_stride; ++y) {
    for (int x = 0; x < kGeometry.hor_stride; ++x) {
      if (y >= kGeometry.height || x >= kGeometry.width) {
        ASSERT_EQ(Luma(x, y), 16) << "x=" << x << " y=" << y;
      }
    }
  }
  for (int r = 0; r < kGeometry.ver_stride / 2; ++r) {
    for (int x = 0; x < kGeometry.hor_stride; ++x) {
      if (r >= kGeometry.height / 2 || x >= kGeometry.width) {
        ASSERT_EQ(Chroma(x, r), 128) << "x=" << x << " r=" << r;
      }
    }
  }
}

TEST(TestPatternGeometry, ChromaPlaneStartsBehindTheLumaPlane) {
  const Geometry g{1280, 720, 1280, 720};
  const auto buffer = Fill(g, 0, false);
  ASSERT_EQ(buffer.size(), 1382400u);
  EXPECT_EQ(buffer[921599], static_cast<std::uint8_t>(2 * 719 + 3 * 1279));
  EXPECT_EQ(buffer[921600], 96);
  EXPECT_EQ(buffer[921601], 160);
  // last chroma row is row 359: V = 160 - (359 mod 64)
  EXPECT_EQ(buffer[921600 + 359 * 1280 + 1], 160 - 359 % 64);
}

TEST(TestPatternGeometry, OddWidthPutsLastVIntoThePadding) {
  const Geometry g{5, 2, 8, 2};
  const auto buffer = Fill(g, 0, false);
  const std::size_t chroma = 16;
  EXPECT_EQ(buffer[chroma + 4], 98);   // U of the third pair
  EXPECT_EQ(buffer[chroma + 5], 160);  // its V, at column 5
  EXPECT_EQ(buffer[chroma + 6], 128);
  EXPECT_EQ(buffer[5], 16);  // luma padding is untouched by it
}

TEST(TestPatternGeometry, OddWidthWithoutPaddingStaysInsideTheBuffer) {
  const Geometry g{7, 4, 7, 4};
  for (bool reference : {false, true}) {
    const auto buffer = Fill(g, 3, reference);  // ASan: no write past the end
    EXPECT_EQ(buffer.back(), 96 + (9 + 3) % 64) << "reference=" << reference;
  }
}

TEST(TestPatternGeometry, RejectedArgumentsWriteNothing) {
  const std::vector<Geometry> rejected = {
      {0, 4, 8, 4},  {8, 0, 8, 4},  {8, 4, 0, 4}, {8, 4, 8, 0},
      {-8, 4, 8, 4}, {8, 4, 8, -4}, {9, 4, 8, 4}, {8, 5, 8, 4},
  };
  for (const Geometry& g : rejected) {
    std::vector<std::uint8_t> buffer(8 * 8 * 3, kUntouched);
    FillTestPatternNv12(buffer.data(), g.width, g.height, g.hor_stride, g.ver_stride, 0);
    FillTestPatternNv12Reference(buffer.data(), g.width, g.height, g.hor_stride, g.ver_stride, 0);
    EXPECT_EQ(buffer, std::vector<std::uint8_t>(8 * 8 * 3, kUntouched))
        << g.width << "x" << g.height << " in " << g.hor_stride << "x" << g.ver_stride;
  }
  FillTestPatternNv12(nullptr, 8, 4, 8, 4, 0);
  FillTestPatternNv12Reference(nullptr, 8, 4, 8, 4, 0);
}

// The fast fill copies whole periods: 256 bytes along a luma row, 128 along a
// chroma row, 128 luma rows and 64 chroma rows down the picture. Sizes around
// those periods and odd sizes catch a wrong phase or tail.
TEST(TestPatternMatchesReference, OverGeometriesAndFrames) {
  const std::vector<Geometry> geometries = {
      {1, 1, 1, 1},         {1, 2, 1, 2},         {2, 2, 2, 2},      {3, 3, 4, 4},
      {5, 3, 5, 3},         {127, 5, 127, 6},     {129, 7, 130, 9},  {255, 4, 256, 4},
      {256, 4, 256, 4},     {257, 3, 272, 5},     {513, 9, 513, 11}, {1000, 6, 1024, 8},
      {1279, 17, 1280, 18}, {1920, 10, 1920, 16}, {3, 129, 3, 131},  {33, 300, 48, 304},
      {2, 385, 2, 386},
  };
  const std::vector<int> frames = {0,   1,   2,   31,  32,   63,    64,        85,
                                   127, 255, 256, 257, 1000, 65537, 2147483647};
  for (const Geometry& g : geometries) {
    for (int frame : frames) {
      ASSERT_EQ(Fill(g, frame, false), Fill(g, frame, true))
          << g.width << "x" << g.height << " in " << g.hor_stride << "x" << g.ver_stride
          << " frame " << frame;
    }
  }
}

TEST(TestPatternMatchesReference, EveryFrameOfOneLumaCycle) {
  const Geometry g{641, 11, 672, 12};
  for (int frame = 0; frame < 256; ++frame) {
    ASSERT_EQ(Fill(g, frame, false), Fill(g, frame, true)) << "frame " << frame;
  }
}

}  // namespace
}  // namespace tarnwick
