#include "doctor/build_info.h"

namespace rkdoctor {

const char* ProgramVersion() { return RKDOCTOR_PROJECT_VERSION; }
const char* BuildType() { return RKDOCTOR_BUILD_TYPE; }

const char* PlatformName() {
#if defined(RKBENCH_PLATFORM_VENDOR)
  return "vendor";
#else
  return "emulated";
#endif
}

}  // namespace rkdoctor
