#include "runcore/program_path.h"

#include <unistd.h>

#include "runcore/report_output.h"

namespace tarnwick {

std::string ExecutablePath() {
  char link[4096];
  const ssize_t length = readlink("/proc/self/exe", link, sizeof link - 1);
  return length > 0 ? std::string(link, static_cast<size_t>(length)) : "";
}

std::string ExecutableDirectory() {
  const std::string path = ExecutablePath();
  const size_t slash = path.rfind('/');
  if (slash == std::string::npos) return CurrentWorkingDirectory();
  return path.substr(0, slash);
}

}  // namespace tarnwick
