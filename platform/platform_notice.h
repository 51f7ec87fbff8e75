// What the platform behind the seam says about itself. The runner reports it
// without knowing which platform it was built against.
#pragma once

namespace rkplatform {

// Null on the vendor SDK. On the emulated platform, the text that every run
// must show so that nobody mistakes host-CPU figures for RK3576 figures.
inline const char* EmulationNotice() {
#if defined(RKBENCH_PLATFORM_EMULATED)
  return "These figures come from a software emulation of MPP, RKNN and RGA on the host CPU "
         "and do not describe RK3576 hardware.";
#else
  return nullptr;
#endif
}

}  // namespace rkplatform
