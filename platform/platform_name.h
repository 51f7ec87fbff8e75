// Which platform stands behind the seam, by the word the reports and the
// doctor print for it.
#pragma once

namespace rkplatform {

// "vendor" on the board's SDK, "emulated" on the software emulation.
inline const char* PlatformName() {
#if defined(RKBENCH_PLATFORM_EMULATED)
  return "emulated";
#else
  return "vendor";
#endif
}

}  // namespace rkplatform
