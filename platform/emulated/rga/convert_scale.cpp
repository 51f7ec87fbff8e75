#include "platform/emulated/rga/convert_scale.h"

#include <libyuv/convert_argb.h>
#include <libyuv/scale.h>
#include <libyuv/scale_uv.h>

#include <cstddef>
#include <vector>

namespace rkemu::rga {
namespace {

struct SemiPlanar {
  const uint8_t* y = nullptr;
  int y_stride = 0;
  const uint8_t* uv = nullptr;
  int uv_stride = 0;
  int width = 0;
  int height = 0;
  int chroma_width = 0;
  int chroma_height = 0;
};

// The luma and chroma of the source rectangle. A rectangle starting on an odd
// row or column takes the chroma sample that covers its first pixel.
SemiPlanar SourceWindow(const ResolvedImage& src) {
  const im_rect& r = src.rect;
  const int ratio = src.format.chroma_row_ratio;
  const size_t stride = static_cast<size_t>(src.wstride);
  const uint8_t* chroma_plane = src.data + stride * static_cast<size_t>(src.hstride);
  const int first_chroma_col = r.x / 2;
  const int first_chroma_row = r.y / ratio;
  SemiPlanar window;
  window.y = src.data + static_cast<size_t>(r.y) * stride + static_cast<size_t>(r.x);
  window.y_stride = src.wstride;
  window.uv = chroma_plane + static_cast<size_t>(first_chroma_row) * stride +
              static_cast<size_t>(first_chroma_col) * 2;
  window.uv_stride = src.wstride;
  window.width = r.width;
  window.height = r.height;
  window.chroma_width = (r.x + r.width + 1) / 2 - first_chroma_col;
  window.chroma_height = (r.y + r.height + ratio - 1) / ratio - first_chroma_row;
  return window;
}

// The source scaled to the destination size as 4:2:0 semi-planar, which is
// what the RGB conversion reads. Buffers are per thread and only grow.
SemiPlanar ScaleToDestination(const SemiPlanar& src, int width, int height) {
  thread_local std::vector<uint8_t> luma;
  thread_local std::vector<uint8_t> chroma;
  const int chroma_width = (width + 1) / 2;
  const int chroma_height = (height + 1) / 2;
  luma.resize(static_cast<size_t>(width) * static_cast<size_t>(height));
  chroma.resize(static_cast<size_t>(chroma_width) * 2 * static_cast<size_t>(chroma_height));
  libyuv::ScalePlane(src.y, src.y_stride, src.width, src.height, luma.data(), width, width,
                     height, libyuv::kFilterBilinear);
  libyuv::UVScale(src.uv, src.uv_stride, src.chroma_width, src.chroma_height, chroma.data(),
                  chroma_width * 2, chroma_width, chroma_height, libyuv::kFilterBilinear);
  SemiPlanar scaled;
  scaled.y = luma.data();
  scaled.y_stride = width;
  scaled.uv = chroma.data();
  scaled.uv_stride = chroma_width * 2;
  scaled.width = width;
  scaled.height = height;
  scaled.chroma_width = chroma_width;
  scaled.chroma_height = chroma_height;
  return scaled;
}

}  // namespace

void ConvertAndScale(const ResolvedImage& src, const ResolvedImage& dst) {
  const im_rect& d = dst.rect;
  const SemiPlanar window = SourceWindow(src);
  const bool same_size = window.width == d.width && window.height == d.height;
  // 4:2:0 at the same size converts in place; everything else is first
  // brought to the destination size in 4:2:0.
  const SemiPlanar ready = same_size && src.format.chroma_row_ratio == 2
                               ? window
                               : ScaleToDestination(window, d.width, d.height);

  const size_t dst_stride = static_cast<size_t>(dst.wstride) * 3;
  uint8_t* out = dst.data + static_cast<size_t>(d.y) * dst_stride + static_cast<size_t>(d.x) * 3;
  // libyuv's RAW is R,G,B in memory order (its RGB24 is B,G,R).
  if (src.format.chroma_vu) {
    libyuv::NV21ToRAW(ready.y, ready.y_stride, ready.uv, ready.uv_stride, out,
                      static_cast<int>(dst_stride), d.width, d.height);
  } else {
    libyuv::NV12ToRAW(ready.y, ready.y_stride, ready.uv, ready.uv_stride, out,
                      static_cast<int>(dst_stride), d.width, d.height);
  }
}

}  // namespace rkemu::rga
