// A start-up check of what the platform reads from the environment, so that a
// run with a setting the platform cannot honour stops before it measures
// anything instead of measuring something else than was asked for.
#pragma once

#include <string>

namespace rkplatform {

// True when the environment is fit for a run. Otherwise false, with `error`
// set to one line saying what is wrong. The vendor SDK reads nothing of ours,
// so there it is always true.
bool CheckPlatformEnvironment(std::string* error);

}  // namespace rkplatform
