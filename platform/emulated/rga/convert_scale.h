// The pixel work of improcess: a semi-planar YUV rectangle converted to
// R,G,B bytes (BT.601 limited range) and scaled bilinearly into the
// destination rectangle.
#pragma once

#include "platform/emulated/rga/operation_check.h"

namespace rkemu::rga {

// Both images must have passed CheckOperation; writes only inside dst.rect.
void ConvertAndScale(const ResolvedImage& src, const ResolvedImage& dst);

}  // namespace rkemu::rga
