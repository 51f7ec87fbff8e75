#include "platform/emulated/rknn/backbone_work.h"

// The work only reads the run's own picture and constant weights; checking
// every byte of it under ThreadSanitizer would stretch one run to seconds,
// past the deadlines of the programs that measure runs.
#define RKEMU_BUSY_WORK __attribute__((no_sanitize("thread")))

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

// Lanes of partial sums, so that the compiler can keep them in vector registers.
RKEMU_BUSY_WORK int32_t Dot(const uint8_t* input, const int8_t* weights) {
  constexpr size_t kLanes = 16;
  int32_t lanes[kLanes] = {};
  for (size_t i = 0; i < kWindow; i += kLanes) {
    for (size_t l = 0; l < kLanes; ++l)
      lanes[l] += static_cast<int16_t>(input[i + l]) * weights[i + l];
  }
  int32_t acc = 0;
  for (int32_t lane : lanes) acc += lane;
  return acc;
}

}  // namespace

RKEMU_BUSY_WORK uint32_t RunBackboneWork(const uint8_t* input, size_t bytes, uint64_t macs) {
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
