// Arbitrary bytes as an MJPEG packet, decoded into a fixed 256x256 NV12 frame.
#include <cstddef>
#include <cstdint>
#include <vector>

#include "platform/emulated/codecs/jpeg_decoder.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  constexpr int kSide = 256;
  static std::vector<uint8_t> luma(kSide * kSide);
  static std::vector<uint8_t> chroma(kSide * kSide / 2);
  static rkemu::codecs::JpegDecoder decoder;
  rkemu::codecs::Nv12Target target;
  target.y = luma.data();
  target.uv = chroma.data();
  target.y_stride = kSide;
  target.uv_stride = kSide;
  target.y_capacity = luma.size();
  target.uv_capacity = chroma.size();
  rkemu::codecs::JpegInfo info;
  decoder.Decode(data, size, target, &info);
  return 0;
}
