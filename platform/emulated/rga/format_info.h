// What the emulated accelerator knows about each surface format it accepts.
#pragma once

#include <cstdint>

namespace rkemu::rga {

// The hardware's limit on either side of an image, in pixels.
constexpr int kMaxImageSide = 8192;

struct FormatInfo {
  bool is_yuv = false;
  // Semi-planar chroma pairs stored V first (NV21, NV61).
  bool chroma_vu = false;
  // Luma rows per chroma row: 2 for 4:2:0, 1 for 4:2:2.
  int chroma_row_ratio = 1;
};

// False for a format the emulated accelerator does not know.
bool LookupFormat(int format, FormatInfo* info);

// Bytes of a `format` image with the given strides, chroma plane included;
// 0 for an unknown format or a side that is not in 1..kMaxImageSide.
uint64_t ImageBytes(int format, int wstride, int hstride);

}  // namespace rkemu::rga
