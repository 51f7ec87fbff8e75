// Finding a compiled model file on disk.
#pragma once

#include <string>
#include <vector>

namespace tarnwick {

// The folders searched for a model, in order: `model_dir` (when not empty),
// ./model, and ../model beside the executable.
std::vector<std::string> ModelSearchFolders(const std::string& model_dir);

// The first regular file named `file_name` in the folders above; empty when
// there is none.
std::string FindModelFile(const std::string& model_dir, const std::string& file_name);

// What a user needs when a model is missing: the file name and every folder
// searched, as absolute paths ("yolov8n_rk3576.rknn; searched: /a, /b").
std::string DescribeModelSearch(const std::string& model_dir, const std::string& file_name);

}  // namespace tarnwick
