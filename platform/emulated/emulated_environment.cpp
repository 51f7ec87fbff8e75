// The emulated platform's start-up check: the fault points armed through
// RKBENCH_EMU_FAULTS must all exist, or the run would silently inject nothing.
#include "platform/emulated/fault/fault_settings.h"
#include "platform/platform_environment.h"

namespace rkplatform {

bool CheckPlatformEnvironment(std::string* error) { return rkemu::CheckFaultEnvironment(error); }

}  // namespace rkplatform
