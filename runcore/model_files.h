// Finding a compiled model file on disk.
#pragma once

#include <string>

namespace tarnwick {

// The first regular file named `file_name` in `model_dir` (when not empty),
// ./model, or ../model beside the executable; empty when there is none.
std::string FindModelFile(const std::string& model_dir, const std::string& file_name);

}  // namespace tarnwick
