#include "platform/emulated/rknn/npu_cores.h"

#include <condition_variable>
#include <mutex>
#include <thread>

#include "platform/emulated/rknn/backbone_work.h"

namespace rkemu {
namespace {

struct CoreSlots {
  std::mutex mutex;
  std::condition_variable freed;
  uint32_t busy = 0;
  // Cores promised to the one run waiting for several: runs that need one
  // core leave them alone, so that they cannot keep it waiting for ever.
  uint32_t reserved = 0;
  uint64_t runs[kNpuCoreCount] = {};
};

// Never destroyed: a program may exit while a thread it gave up on still
// waits for a core.
CoreSlots& Slots() {
  static CoreSlots* const slots = new CoreSlots;
  return *slots;
}

// Called with the slots locked: the free core that has run least, or 0.
uint32_t PickFreeCore(const CoreSlots& slots) {
  int best = -1;
  for (int core = 0; core < kNpuCoreCount; ++core) {
    if (((slots.busy | slots.reserved) & (1u << core)) != 0) continue;
    if (best < 0 || slots.runs[core] < slots.runs[best]) best = core;
  }
  return best < 0 ? 0 : 1u << best;
}

}  // namespace

bool CoresOfMask(rknn_core_mask mask, uint32_t* cores) {
  switch (mask) {
    case RKNN_NPU_CORE_AUTO:
      *cores = 0;
      return true;
    case RKNN_NPU_CORE_0:
    case RKNN_NPU_CORE_1:
    case RKNN_NPU_CORE_0_1:
      *cores = static_cast<uint32_t>(mask);
      return true;
    case RKNN_NPU_CORE_ALL:
      *cores = kAllNpuCores;
      return true;
    default:
      return false;
  }
}

NpuCoreLease::NpuCoreLease(uint32_t wanted) {
  CoreSlots& slots = Slots();
  std::unique_lock<std::mutex> lock(slots.mutex);
  if (wanted == 0) {
    slots.freed.wait(lock, [&] { return PickFreeCore(slots) != 0; });
    cores_ = PickFreeCore(slots);
  } else if ((wanted & (wanted - 1)) == 0) {
    slots.freed.wait(lock, [&] { return ((slots.busy | slots.reserved) & wanted) == 0; });
    cores_ = wanted;
  } else {
    slots.freed.wait(lock, [&] { return slots.reserved == 0; });
    slots.reserved = wanted;
    slots.freed.wait(lock, [&] { return (slots.busy & wanted) == 0; });
    slots.reserved = 0;
    cores_ = wanted;
  }
  slots.busy |= cores_;
  for (int core = 0; core < kNpuCoreCount; ++core) {
    if ((cores_ & (1u << core)) != 0) ++slots.runs[core];
  }
}

NpuCoreLease::~NpuCoreLease() {
  CoreSlots& slots = Slots();
  {
    std::lock_guard<std::mutex> lock(slots.mutex);
    slots.busy &= ~cores_;
  }
  slots.freed.notify_all();
}

uint32_t RunBackboneOnCores(uint32_t cores, const uint8_t* input, size_t bytes, uint64_t macs) {
  if (cores != kAllNpuCores) return RunBackboneWork(input, bytes, macs);
  // Each core takes half the work over its own half of the picture.
  const size_t half_bytes = bytes / 2;
  const uint64_t half_macs = macs / 2;
  uint32_t second = 0;
  std::thread core1(
      [&] { second = RunBackboneWork(input + half_bytes, bytes - half_bytes, macs - half_macs); });
  const uint32_t first = RunBackboneWork(input, half_bytes, half_macs);
  core1.join();
  return first ^ (second * 16777619u);
}

}  // namespace rkemu
