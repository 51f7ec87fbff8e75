#include "detector/internal/frame_formats.h"

#include <gtest/gtest.h>

#include "platform/rga.h"

namespace osmerel {
namespace internal {
namespace {

TEST(FrameFormats, SemiPlanarLayoutsMapToBothPaths) {
  const struct {
    int format;
    ChromaLayout chroma;
    int rga_format;
  } cases[] = {
      {0, ChromaLayout::kNv12, 0xA00},
      {2, ChromaLayout::kNv16, 0x800},
      {5, ChromaLayout::kNv21, 0xE00},
      {7, ChromaLayout::kNv61, 0xC00},
      // Flag bits above the layout (compression, HDR, ...) change nothing.
      {0x100000, ChromaLayout::kNv12, 0xA00},
      {7 | 0x200000, ChromaLayout::kNv61, 0xC00},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.format);
    const FrameFormat* entry = FindFrameFormat(c.format);
    ASSERT_NE(entry, nullptr);
    EXPECT_EQ(entry->chroma, c.chroma);
    EXPECT_EQ(entry->rga_format, c.rga_format);
  }
  // The values above are the accelerator's own codes, not a renumbering.
  EXPECT_EQ(FindFrameFormat(0)->rga_format, RK_FORMAT_YCbCr_420_SP);
}

TEST(FrameFormats, OtherLayoutsAreRefused) {
  for (int format : {1, 3, 4, 6, 8, 0x100004, 0xFFFFF}) {
    EXPECT_EQ(FindFrameFormat(format), nullptr) << format;
  }
}

}  // namespace
}  // namespace internal
}  // namespace osmerel
