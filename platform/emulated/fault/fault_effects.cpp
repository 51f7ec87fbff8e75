#include "platform/emulated/fault/fault_effects.h"

#include <chrono>
#include <cstring>
#include <thread>

namespace rkemu {

void HangForGood() {
  for (;;) std::this_thread::sleep_for(std::chrono::hours(1));
}

void LeakedMemory::Keep(std::size_t kib) {
  if (kib == 0) return;
  const std::size_t bytes = kib * 1024;
  blocks_.push_back(std::make_unique<unsigned char[]>(bytes));
  std::memset(blocks_.back().get(), static_cast<int>(blocks_.size() & 0x7f), bytes);
}

}  // namespace rkemu
