#include "runcore/model_files.h"

#include <sys/stat.h>

#include <filesystem>

#include "runcore/program_path.h"
#include "runcore/report_output.h"

namespace tarnwick {
namespace {

bool IsRegularFile(const std::string& path) {
  struct stat info;
  return !path.empty() && stat(path.c_str(), &info) == 0 && S_ISREG(info.st_mode);
}

}  // namespace

std::vector<std::string> ModelSearchFolders(const std::string& model_dir) {
  return ModelSearchFolders(model_dir, ExecutableDirectory());
}

std::vector<std::string> ModelSearchFolders(const std::string& model_dir,
                                            const std::string& executable_dir) {
  std::vector<std::string> folders;
  if (!model_dir.empty()) folders.push_back(model_dir);
  folders.push_back("model");
  folders.push_back(JoinPath(executable_dir, "../model"));
  // Last, so that a build tree's own models win over an installed package's
  // when both are around.
  folders.push_back(JoinPath(executable_dir, "../share/rk3576-bench/model"));
  return folders;
}

std::string FindModelFile(const std::string& model_dir, const std::string& file_name) {
  return FindModelFileFrom(model_dir, file_name, ExecutableDirectory());
}

std::string FindModelFileFrom(const std::string& model_dir, const std::string& file_name,
                              const std::string& executable_dir) {
  for (const std::string& folder : ModelSearchFolders(model_dir, executable_dir)) {
    const std::string path = JoinPath(folder, file_name);
    if (IsRegularFile(path)) return path;
  }
  return "";
}

std::string DescribeModelSearch(const std::string& model_dir, const std::string& file_name) {
  std::string text = file_name + "; searched: ";
  const std::vector<std::string> folders = ModelSearchFolders(model_dir);
  for (size_t i = 0; i < folders.size(); ++i) {
    if (i > 0) text += ", ";
    text += std::filesystem::path(AbsolutePath(folders[i])).lexically_normal().string();
  }
  return text;
}

}  // namespace tarnwick
