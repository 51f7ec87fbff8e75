#include "platform/emulated/rga/convert_scale.h"

#include <libyuv/convert_argb.h>
#include <libyuv/planar_functions.h>
#include <libyuv/scale.h>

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

// Planar 4:2:0 at the destination size, what the RGB conversion reads.
struct Planar {
  const uint8_t* y;
  const uint8_t* u;
  const uint8_t* v;
  int y_stride;
  int chroma_stride;
};

// Chroma is split into planes before scaling: libyuv's interleaved UV scaler
// rounds downwards (240 becomes 238), which shifts saturated colours by more
// than the hardware does. Buffers are per thread and only grow.
Planar ScaleToDestination(const SemiPlanar& src, bool chroma_vu, int width, int height) {
  thread_local std::vector<uint8_t> split;
  thread_local std::vector<uint8_t> scaled;
  const size_t split_plane = static_cast<size_t>(src.chroma_width) * src.chroma_height;
  const int chroma_width = (width + 1) / 2;
  const int chroma_height = (height + 1) / 2;
  const size_t luma_size = static_cast<size_t>(width) * height;
  const size_t chroma_plane = static_cast<size_t>(chroma_width) * chroma_height;
  split.resize(split_plane * 2);
  scaled.resize(luma_size + chroma_plane * 2);

  uint8_t* split_u = split.data();
  uint8_t* split_v = split.data() + split_plane;
  libyuv::SplitUVPlane(src.uv, src.uv_stride, chroma_vu ? split_v : split_u, src.chroma_width,
                       chroma_vu ? split_u : split_v, src.chroma_width, src.chroma_width,
                       src.chroma_height);

  uint8_t* y = scaled.data();
  uint8_t* u = y + luma_size;
  uint8_t* v = u + chroma_plane;
  libyuv::ScalePlane(src.y, src.y_stride, src.width, src.height, y, width, width, height,
                     libyuv::kFilterBilinear);
  libyuv::ScalePlane(split_u, src.chroma_width, src.chroma_width, src.chroma_height, u,
                     chroma_width, chroma_width, chroma_height, libyuv::kFilterBilinear);
  libyuv::ScalePlane(split_v, src.chroma_width, src.chroma_width, src.chroma_height, v,
                     chroma_width, chroma_width, chroma_height, libyuv::kFilterBilinear);
  return Planar{y, u, v, width, chroma_width};
}

}  // namespace

void ConvertAndScale(const ResolvedImage& src, const ResolvedImage& dst) {
  const im_rect& d = dst.rect;
  const SemiPlanar window = SourceWindow(src);
  const size_t dst_stride = static_cast<size_t>(dst.wstride) * 3;
  uint8_t* out = dst.data + static_cast<size_t>(d.y) * dst_stride + static_cast<size_t>(d.x) * 3;
  const int out_stride = static_cast<int>(dst_stride);
  // libyuv's RAW is R,G,B in memory order (its RGB24 is B,G,R).

  // In place only when chroma rows pair with luma rows from the window's top.
  const bool in_place = window.width == d.width && window.height == d.height &&
                        src.format.chroma_row_ratio == 2 && src.rect.x % 2 == 0 &&
                        src.rect.y % 2 == 0;
  if (in_place) {
    if (src.format.chroma_vu) {
      libyuv::NV21ToRAW(window.y, window.y_stride, window.uv, window.uv_stride, out, out_stride,
                        d.width, d.height);
    } else {
      libyuv::NV12ToRAW(window.y, window.y_stride, window.uv, window.uv_stride, out, out_stride,
                        d.width, d.height);
    }
    return;
  }
  const Planar scaled = ScaleToDestination(window, src.format.chroma_vu, d.width, d.height);
  libyuv::I420ToRAW(scaled.y, scaled.y_stride, scaled.u, scaled.chroma_stride, scaled.v,
                    scaled.chroma_stride, out, out_stride, d.width, d.height);
}

}  // namespace rkemu::rga
