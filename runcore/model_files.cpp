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
  return FindModelFileFrom(model_dir, file_name, ExecutableDirectory());
}

std::string FindModelFileFrom(const std::string& model_dir, const std::string& file_name,
                              const std::string& executable_dir) {
  std::vector<std::string> candidates;
  if (!model_dir.empty()) candidates.push_back(model_dir);
  candidates.push_back("model");
  candidates.push_back(JoinPath(executable_dir, "../model"));
  // Last, so that a build tree's own models win over an installed package's
  // when both are around.
  candidates.push_back(JoinPath(executable_dir, "../share/rk3576-bench/model"));
  for (const std::string& directory : candidates) {
    const std::string path = JoinPath(directory, file_name);
    if (IsRegularFile(path)) return path;
  }
  return "";
}

}  // namespace tarnwick
