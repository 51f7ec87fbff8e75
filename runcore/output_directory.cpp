#include "runcore/output_directory.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>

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

OutputDirectoryLock::~OutputDirectoryLock() {
  if (fd_ >= 0) close(fd_);
}

OutputDirectoryLock::Result OutputDirectoryLock::Acquire(const std::string& path) {
  if (fd_ >= 0) return Result::kLocked;
  const int fd = open(path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return Result::kFailed;
  if (flock(fd, LOCK_EX | LOCK_NB) != 0) {
    const bool in_use = errno == EWOULDBLOCK;
    close(fd);
    return in_use ? Result::kInUse : Result::kFailed;
  }
  fd_ = fd;
  return Result::kLocked;
}

bool DirectoryIsWritable(const std::string& path) {
  std::string probe =
      path + (path.empty() || path.back() != '/' ? "/" : "") + ".write-probe.XXXXXX";
  const int fd = mkostemp(probe.data(), O_CLOEXEC);
  if (fd < 0) return false;
  close(fd);
  return unlink(probe.c_str()) == 0;
}

bool PrepareOutputDirectory(const std::string& path, OutputDirectoryLock* lock,
                            std::string* error) {
  if (!EnsureDirectory(path)) {
    *error = "Failed to create output directory: " + path;
    return false;
  }
  switch (lock->Acquire(path)) {
    case OutputDirectoryLock::Result::kLocked:
      break;
    case OutputDirectoryLock::Result::kInUse:
      *error = "Output directory is in use by another run: " + path;
      return false;
    case OutputDirectoryLock::Result::kFailed:
      *error = "Output directory is not writable: " + path;
      return false;
  }
  if (!DirectoryIsWritable(path)) {
    *error = "Output directory is not writable: " + path;
    return false;
  }
  return true;
}

}  // namespace tarnwick
