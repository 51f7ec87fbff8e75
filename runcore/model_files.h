// Finding a compiled model file on disk.
#pragma once

#include <string>
#include <vector>

namespace tarnwick {

// The folders searched for a model, in order: `model_dir` (when not empty),
// ./model, ../model beside the executable (a build tree), and
// ../share/rk3576-bench/model beside the executable (an installed package,
// wherever its prefix was moved to).
std::vector<std::string> ModelSearchFolders(const std::string& model_dir);
// The same with the executable's folder given, so that the order can be
// checked against a made-up install tree.
std::vector<std::string> ModelSearchFolders(const std::string& model_dir,
                                            const std::string& executable_dir);

// The first regular file named `file_name` in the folders above; empty when
// there is none.
std::string FindModelFile(const std::string& model_dir, const std::string& file_name);
std::string FindModelFileFrom(const std::string& model_dir, const std::string& file_name,
                              const std::string& executable_dir);

// What a user needs when a model is missing: the file name and every folder
// searched, as absolute paths ("yolov8n_rk3576.rknn; searched: /a, /b").
std::string DescribeModelSearch(const std::string& model_dir, const std::string& file_name);

}  // namespace tarnwick
