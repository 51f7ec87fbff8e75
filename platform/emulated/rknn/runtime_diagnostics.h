// What tests and tools may ask the emulated runtime beyond the board's API.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "platform/emulated/rknn/rknn_runtime.h"

namespace rkemu {

// Why the last rknn_init on this thread refused its model ("" after success).
std::string LastModelError();

// Contexts created and not yet destroyed, over all threads.
size_t LiveRknnContexts();

// Loaded models still held by a context; a duplicated context adds none.
size_t LiveRknnModels();

// The emulated NPU cores (bit 0 core 0, bit 1 core 1) that the context's last
// rknn_run held; 0 before its first run or for an unknown context.
uint32_t LastRunNpuCores(rknn_context context);

}  // namespace rkemu
