// The emulation's own complaints about misuse, on standard error, with the
// name of the calling function that the vendor macros pass along. Quiet
// unless RKBENCH_EMU_MPP_LOG is set, so tests that provoke errors stay tidy.
#pragma once

namespace rkemu::mpp {

void Complain(const char* caller, const char* what);

// Buffers currently mapped, over all groups (for leak checks in tests).
long LiveBufferCount();

}  // namespace rkemu::mpp
