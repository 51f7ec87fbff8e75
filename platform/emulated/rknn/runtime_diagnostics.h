// What tests and tools may ask the emulated runtime beyond the board's API.
#pragma once

#include <cstddef>
#include <string>

namespace rkemu {

// Why the last rknn_init on this thread refused its model ("" after success).
std::string LastModelError();

// Contexts created and not yet destroyed, over all threads.
size_t LiveRknnContexts();

}  // namespace rkemu
