// The sizes of the DMA buffers the codec wrappers allocate, in one place for
// the wrappers and for the doctor, which advises on memory by them.
#pragma once

#include <cstdint>

namespace velkari {

constexpr std::int64_t AlignUp(std::int64_t value, std::int64_t step) {
  return (value + step - 1) / step * step;
}

// Frame buffers the decoder's external group may hold at once; a stream with
// a deep reference list fills them all.
constexpr int kMaxDecoderFrameBuffers = 12;

// Bytes of one NV12 frame buffer of width x height: both strides aligned to
// 64, as the hardware blocks want them.
constexpr std::int64_t Nv12FrameBufferBytes(std::int64_t width, std::int64_t height) {
  return AlignUp(height, 64) * AlignUp(width, 64) * 3 / 2;
}

}  // namespace velkari
