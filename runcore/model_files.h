// Finding a compiled model file on disk.
#pragma once

#include <string>
#include <vector>

namespace tarnwick {

// The folders searched for a model, in order: `model_dir` (when not empty),
// ./model, and ../model beside the executable.
std::vector<std::string> ModelSearchFolders(const std::string& model_dir);

// The first regular file named `file_name` in ModelSearchFolders(model_dir);
// empty when there is none.
std::string FindModelFile(const std::string& model_dir, const std::string& file_name);

}  // namespace tarnwick
