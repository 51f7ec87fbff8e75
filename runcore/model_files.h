// Finding a compiled model file on disk.
#pragma once

#include <string>

namespace tarnwick {

// The first regular file named `file_name` in `model_dir` (when not empty),
// ./model, ../model beside the executable (a build tree), or
// ../share/rk3576-bench/model beside the executable (an installed package,
// wherever its prefix was moved to); empty when there is none.
std::string FindModelFile(const std::string& model_dir, const std::string& file_name);

// The same search with the executable's folder given, so that the order can
// be checked against a made-up install tree.
std::string FindModelFileFrom(const std::string& model_dir, const std::string& file_name,
                              const std::string& executable_dir);

}  // namespace tarnwick
