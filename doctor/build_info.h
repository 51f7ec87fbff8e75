// What this program was built as, fixed at compile time.
#pragma once

namespace rkdoctor {

const char* ProgramVersion();  // the project's version, "0.1.0"
const char* BuildType();       // CMAKE_BUILD_TYPE, "" when none was set

}  // namespace rkdoctor
