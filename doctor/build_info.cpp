#include "doctor/build_info.h"

namespace rkdoctor {

const char* ProgramVersion() { return RKDOCTOR_PROJECT_VERSION; }
const char* BuildType() { return RKDOCTOR_BUILD_TYPE; }

}  // namespace rkdoctor
