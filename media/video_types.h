// Value types shared by the codec wrappers and their consumers: the codec
// selector, the record of one decoded picture, and the picture callback.
#pragma once

#include <cstdint>
#include <functional>

namespace velkari {

enum class InputCodec : int {
  kMjpeg = 0,
  kH264 = 1,
  kH265 = 2,
};

// One picture in a buffer owned by somebody else. A record handed out by the
// decoder is valid only while the callback runs: copy the pixels to keep them,
// and never close `fd`.
struct DecodedFrame {
  int32_t width = 0;
  int32_t height = 0;
  // Row pitch of both planes; the chroma plane starts hor_stride * ver_stride
  // bytes after virt_addr, so locate it with ver_stride, never with height.
  int32_t hor_stride = 0;
  int32_t ver_stride = 0;
  // The platform's frame-format code; layout in the low 20 bits (0 = NV12).
  int32_t format = 0;
  int32_t fd = -1;
  uint8_t* virt_addr = nullptr;
  uint64_t pts_ms = 0;
  // Filled only by the decoder.
  uint64_t decode_put_us = 0;
  uint64_t decode_wait_us = 0;
  uint64_t decode_latency_us = 0;
};

using FrameCallback = std::function<void(const DecodedFrame&)>;

// Mask of the layout part of DecodedFrame::format.
constexpr int32_t kFrameFormatLayoutMask = 0xFFFFF;
constexpr int32_t kFrameFormatNv12 = 0;

}  // namespace velkari
