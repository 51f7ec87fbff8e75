// The decoded-frame layouts the letterbox can read, with what each path calls
// them: the chroma order for the CPU kernels and the 2D accelerator's format.
#pragma once

#include "detector/internal/letterbox.h"

namespace osmerel {
namespace internal {

struct FrameFormat {
  int layout;  // the media platform's layout code (format without its flag bits)
  ChromaLayout chroma;
  int rga_format;
};

// The entry for `format`, whose flag bits above the layout are ignored;
// nullptr for a layout neither path reads.
const FrameFormat* FindFrameFormat(int format);

}  // namespace internal
}  // namespace osmerel
