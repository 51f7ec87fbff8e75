// The vendor SDK reads no settings of ours from the environment.
#include "platform/platform_environment.h"

namespace rkplatform {

bool CheckPlatformEnvironment(std::string* /*error*/) { return true; }

}  // namespace rkplatform
