#include "runcore/model_files.h"

#include <sys/stat.h>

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
  std::vector<std::string> folders;
  if (!model_dir.empty()) folders.push_back(model_dir);
  folders.push_back("model");
  folders.push_back(JoinPath(ExecutableDirectory(), "../model"));
  return folders;
}

std::string FindModelFile(const std::string& model_dir, const std::string& file_name) {
  for (const std::string& directory : ModelSearchFolders(model_dir)) {
    const std::string path = JoinPath(directory, file_name);
    if (IsRegularFile(path)) return path;
  }
  return "";
}

}  // namespace tarnwick
