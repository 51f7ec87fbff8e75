// Where the running program lives, for the result file and for the model
// folder that is found beside it.
#pragma once

#include <string>

namespace tarnwick {

// The program's own file, from /proc/self/exe; empty when the kernel cannot
// say.
std::string ExecutablePath();

// The folder of that file; the working directory when it is unknown.
std::string ExecutableDirectory();

}  // namespace tarnwick
