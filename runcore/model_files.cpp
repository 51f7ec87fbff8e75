#include "runcore/model_files.h"

#include <sys/stat.h>

#include <vector>

#include "runcore/program_path.h"
#include "runcore/report_output.h"

namespace tarnwick {
namespace {

bool IsRegularFile(const std::string& path) {
  struct stat info;
  return !path.empty() && stat(path.c_str(), &info) == 0 && S_ISREG(info.st_mode);
}

}  // namespace

std::string FindModelFile(const std::string& model_dir, const std::string& file_name) {
  std::vector<std::string> candidates;
  if (!model_dir.empty()) candidates.push_back(model_dir);
  candidates.push_back("model");
  candidates.push_back(JoinPath(ExecutableDirectory(), "../model"));
  for (const std::string& directory : candidates) {
    const std::string path = JoinPath(directory, file_name);
    if (IsRegularFile(path)) return path;
  }
  return "";
}

}  // namespace tarnwick
