// Synthetic NV12 picture written straight into an encoder's input buffer:
// colour ramps that move with the frame number so consecutive frames differ.
#pragma once

#include <cstdint>

namespace tarnwick {

// The frame number a pattern is drawn for: it only needs to change from frame
// to frame, so a number beyond the int range simply wraps.
inline int PatternIndex(std::int64_t frame) { return static_cast<int>(frame & 0x7fffffff); }

// Fills one NV12 picture of width x height inside a buffer of hor_stride bytes
// per row and ver_stride luma rows (the buffer must hold at least
// hor_stride * ver_stride * 3 / 2 bytes). Padding is black luma and neutral
// chroma. Writes nothing when data is null, a size is not positive, or the
// picture does not fit its stride geometry.
void FillTestPatternNv12(void* data, int width, int height, int hor_stride, int ver_stride,
                         int frame_index);

// Plain per-pixel form of the same picture, kept to check the fast one.
void FillTestPatternNv12Reference(void* data, int width, int height, int hor_stride, int ver_stride,
                                  int frame_index);

}  // namespace tarnwick
