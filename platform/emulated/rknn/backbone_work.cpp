#include "platform/emulated/rknn/backbone_work.h"

namespace rkemu {
namespace {

constexpr size_t kWindow = 256;

struct Weights {
  int8_t values[kWindow];
  Weights() {
    uint32_t state = 0x12345678u;
    for (int8_t& w : values) {
      state = state * 1664525u + 1013904223u;
      w = static_cast<int8_t>(state >> 24);
    }
  }
};

int32_t Dot(const uint8_t* input, const int8_t* weights) {
  int32_t acc = 0;
  for (size_t i = 0; i < kWindow; ++i) acc += static_cast<int32_t>(input[i]) * weights[i];
  return acc;
}

}  // namespace

uint32_t RunBackboneWork(const uint8_t* input, size_t bytes, uint64_t macs) {
  static const Weights weights;
  uint32_t digest = 2166136261u;
  if (bytes < kWindow) return digest;
  size_t offset = 0;
  for (uint64_t done = 0; done < macs; done += kWindow) {
    digest = (digest ^ static_cast<uint32_t>(Dot(input + offset, weights.values))) * 16777619u;
    offset += kWindow;
    if (offset + kWindow > bytes) offset = 0;
  }
  return digest;
}

}  // namespace rkemu
