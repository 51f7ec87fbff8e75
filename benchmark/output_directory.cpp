#include "benchmark/internal/output_directory.h"

#include <sys/stat.h>

#include <cerrno>

namespace tarnwick {
namespace {

bool IsDirectory(const std::string& path) {
  struct stat info;
  return stat(path.c_str(), &info) == 0 && S_ISDIR(info.st_mode);
}

bool EnsureComponent(const std::string& path) {
  struct stat info;
  if (stat(path.c_str(), &info) == 0) return S_ISDIR(info.st_mode);
  if (mkdir(path.c_str(), 0755) == 0) return true;
  // Another process may have created it between the two calls.
  return errno == EEXIST && IsDirectory(path);
}

}  // namespace

bool EnsureDirectory(const std::string& path) {
  std::string built = !path.empty() && path[0] == '/' ? "/" : "";
  size_t start = 0;
  while (start <= path.size()) {
    size_t slash = path.find('/', start);
    if (slash == std::string::npos) slash = path.size();
    const std::string component = path.substr(start, slash - start);
    start = slash + 1;
    if (component.empty() || component == ".") continue;
    if (!built.empty() && built.back() != '/') built += '/';
    built += component;
    if (!EnsureComponent(built)) return false;
  }
  return true;
}

}  // namespace tarnwick
