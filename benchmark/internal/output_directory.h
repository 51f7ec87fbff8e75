#pragma once

#include <string>

namespace tarnwick {

// Creates `path` and its missing parents with mode 0755 (before the umask).
// False when a component exists as something other than a directory or
// cannot be created.
bool EnsureDirectory(const std::string& path);

}  // namespace tarnwick
