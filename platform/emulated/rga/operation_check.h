// The validation that imcheck_t reports and improcess enforces: the buffers
// resolved against the registry, the rectangles resolved against the buffers.
#pragma once

#include <cstdint>

#include "platform/emulated/rga/buffer_registry.h"
#include "platform/emulated/rga/format_info.h"
#include "platform/emulated/rga/im2d.h"

namespace rkemu::rga {

// One side of an operation, ready to be read or written.
struct ResolvedImage {
  uint8_t* data = nullptr;
  int wstride = 0;
  int hstride = 0;
  FormatInfo format;
  im_rect rect{};
};

struct ResolvedOperation {
  ResolvedImage src;
  ResolvedImage dst;
};

// IM_STATUS_NOERROR and `out` filled when the operation can run. `registry`
// must stay locked while `out` is used.
IM_STATUS CheckOperation(const BufferRegistry::Reader& registry, const rga_buffer_t& src,
                         const rga_buffer_t& dst, const rga_buffer_t& pat, const im_rect& srect,
                         const im_rect& drect, int usage, ResolvedOperation* out);

}  // namespace rkemu::rga
