#include "platform/emulated/rga/format_info.h"

#include "platform/emulated/rga/rga_formats.h"

namespace rkemu::rga {

bool LookupFormat(int format, FormatInfo* info) {
  switch (format) {
    case RK_FORMAT_RGB_888:
      *info = FormatInfo{false, false, 1};
      return true;
    case RK_FORMAT_YCbCr_420_SP:
      *info = FormatInfo{true, false, 2};
      return true;
    case RK_FORMAT_YCrCb_420_SP:
      *info = FormatInfo{true, true, 2};
      return true;
    case RK_FORMAT_YCbCr_422_SP:
      *info = FormatInfo{true, false, 1};
      return true;
    case RK_FORMAT_YCrCb_422_SP:
      *info = FormatInfo{true, true, 1};
      return true;
    default:
      return false;
  }
}

uint64_t ImageBytes(int format, int wstride, int hstride) {
  FormatInfo info;
  if (!LookupFormat(format, &info)) return 0;
  if (wstride < 1 || wstride > kMaxImageSide || hstride < 1 || hstride > kMaxImageSide) return 0;
  const uint64_t w = static_cast<uint64_t>(wstride);
  const uint64_t h = static_cast<uint64_t>(hstride);
  if (!info.is_yuv) return w * h * 3;
  const uint64_t chroma_rows = (h + info.chroma_row_ratio - 1) / info.chroma_row_ratio;
  return w * h + w * chroma_rows;
}

}  // namespace rkemu::rga
