#include "platform/emulated/rga/operation_check.h"

namespace rkemu::rga {
namespace {

bool IsAllZero(const im_rect& rect) {
  return rect.x == 0 && rect.y == 0 && rect.width == 0 && rect.height == 0;
}

bool IsNoBuffer(const rga_buffer_t& buffer) {
  return buffer.handle == 0 && buffer.vir_addr == nullptr && buffer.phy_addr == nullptr &&
         buffer.width == 0 && buffer.height == 0;
}

// An all-zero rectangle is the whole image; anything else must be non-empty
// and lie inside it.
IM_STATUS ResolveRect(const im_rect& rect, int width, int height, im_rect* out) {
  if (IsAllZero(rect)) {
    *out = im_rect{0, 0, width, height};
    return IM_STATUS_NOERROR;
  }
  if (rect.x < 0 || rect.y < 0 || rect.width <= 0 || rect.height <= 0) {
    return IM_STATUS_INVALID_PARAM;
  }
  const int64_t right = static_cast<int64_t>(rect.x) + rect.width;
  const int64_t bottom = static_cast<int64_t>(rect.y) + rect.height;
  if (right > width || bottom > height) return IM_STATUS_INVALID_PARAM;
  *out = rect;
  return IM_STATUS_NOERROR;
}

IM_STATUS ResolveImage(const BufferRegistry::Reader& registry, const rga_buffer_t& buffer,
                       const im_rect& rect, ResolvedImage* out) {
  if (buffer.handle == 0) return IM_STATUS_INVALID_PARAM;
  const RegisteredBuffer* registered = registry.Find(buffer.handle);
  if (registered == nullptr) return IM_STATUS_INVALID_PARAM;
  if (!LookupFormat(buffer.format, &out->format)) return IM_STATUS_NOT_SUPPORTED;
  if (buffer.width < 1 || buffer.height < 1 || buffer.wstride < buffer.width ||
      buffer.hstride < buffer.height) {
    return IM_STATUS_INVALID_PARAM;
  }
  // Chroma is read in U,V pairs: an odd stride would split a pair across rows.
  if (out->format.is_yuv && buffer.wstride % 2 != 0) return IM_STATUS_INVALID_PARAM;
  const uint64_t needed = ImageBytes(buffer.format, buffer.wstride, buffer.hstride);
  if (needed == 0 || needed > registered->size) return IM_STATUS_INVALID_PARAM;
  const IM_STATUS rect_status = ResolveRect(rect, buffer.width, buffer.height, &out->rect);
  if (rect_status != IM_STATUS_NOERROR) return rect_status;
  out->data = registered->data;
  out->wstride = buffer.wstride;
  out->hstride = buffer.hstride;
  return IM_STATUS_NOERROR;
}

}  // namespace

IM_STATUS CheckOperation(const BufferRegistry::Reader& registry, const rga_buffer_t& src,
                         const rga_buffer_t& dst, const rga_buffer_t& pat, const im_rect& srect,
                         const im_rect& drect, int usage, ResolvedOperation* out) {
  // One synchronous operation is all the emulation does: no blending with a
  // pattern, no rotation, no other usage flag.
  if ((usage & ~static_cast<int>(IM_SYNC)) != 0) return IM_STATUS_NOT_SUPPORTED;
  if (!IsNoBuffer(pat)) return IM_STATUS_NOT_SUPPORTED;
  // Only YUV in, RGB out.
  FormatInfo src_format;
  FormatInfo dst_format;
  if (!LookupFormat(src.format, &src_format) || !src_format.is_yuv ||
      !LookupFormat(dst.format, &dst_format) || dst_format.is_yuv) {
    return IM_STATUS_NOT_SUPPORTED;
  }

  IM_STATUS status = ResolveImage(registry, src, srect, &out->src);
  if (status != IM_STATUS_NOERROR) return status;
  status = ResolveImage(registry, dst, drect, &out->dst);
  if (status != IM_STATUS_NOERROR) return status;

  if (!registry.Find(dst.handle)->writable) return IM_STATUS_INVALID_PARAM;
  return IM_STATUS_NOERROR;
}

}  // namespace rkemu::rga
