// The emulated chip's two NPU cores: which cores a mask names, and the slots
// that let each core run one inference at a time.
#pragma once

#include <cstddef>
#include <cstdint>

#include "platform/emulated/rknn/rknn_runtime.h"

namespace rkemu {

constexpr int kNpuCoreCount = 2;
constexpr uint32_t kAllNpuCores = (1u << kNpuCoreCount) - 1;

// The cores `mask` names as bits (core 0 = bit 0); 0 for AUTO, which leaves
// the choice to the run. False for a mask naming a core this chip lacks.
bool CoresOfMask(rknn_core_mask mask, uint32_t* cores);

// Holds cores for one run. `wanted` 0 takes whichever core frees up first
// (the less used one when both are free); otherwise all the named cores are
// taken together, once every one of them is free, so that two runs each
// waiting for a core the other holds cannot happen. A run waiting for several
// cores is served before later runs that want one of them.
class NpuCoreLease {
 public:
  explicit NpuCoreLease(uint32_t wanted);
  ~NpuCoreLease();
  NpuCoreLease(const NpuCoreLease&) = delete;
  NpuCoreLease& operator=(const NpuCoreLease&) = delete;

  uint32_t cores() const { return cores_; }

 private:
  uint32_t cores_ = 0;
};

// Spends `macs` of backbone work on `cores` (a bit set of held cores): on one
// core on the calling thread, on two split in halves that run side by side.
uint32_t RunBackboneOnCores(uint32_t cores, const uint8_t* input, size_t bytes, uint64_t macs);

}  // namespace rkemu
