// The number the emulated MPP gives in its API table (MppApi::version). It is
// the emulation's own API version, not a vendor library's: it names which
// revision of the emulated calls a program ran against, and goes up when a
// caller could tell the difference.
#pragma once

#include "platform/emulated/mpp/mpp_types.h"

namespace rkemu::mpp {

constexpr RK_U32 kEmulatedApiVersion = 1;

}  // namespace rkemu::mpp
