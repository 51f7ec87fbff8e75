#include "detector/internal/frame_formats.h"

#include "media/video_types.h"
#include "platform/rga.h"

namespace osmerel {
namespace internal {
namespace {

// Semi-planar 4:2:0 and 4:2:2, each with U first and with V first: what the
// decoders hand over. Planar and packed layouts are left to fail.
constexpr FrameFormat kFrameFormats[] = {
    {0, ChromaLayout::kNv12, RK_FORMAT_YCbCr_420_SP},
    {2, ChromaLayout::kNv16, RK_FORMAT_YCbCr_422_SP},
    {5, ChromaLayout::kNv21, RK_FORMAT_YCrCb_420_SP},
    {7, ChromaLayout::kNv61, RK_FORMAT_YCrCb_422_SP},
};

}  // namespace

const FrameFormat* FindFrameFormat(int format) {
  const int layout = format & velkari::kFrameFormatLayoutMask;
  for (const FrameFormat& entry : kFrameFormats) {
    if (entry.layout == layout) return &entry;
  }
  return nullptr;
}

}  // namespace internal
}  // namespace osmerel
