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
  if (fd_ < 0) return;
  // Removed while still held: a run that opened this file meanwhile finds,
  // once it holds it, that the name no longer leads to it, and starts again.
  unlink(lock_path_.c_str());
  close(fd_);
}

namespace {

// Read access is all flock needs, and it spares the file's write permission.
// O_CREAT is tried first; a file that another user left in a sticky folder
// may refuse it (fs.protected_regular) and still open without it.
int OpenLockFile(const std::string& path) {
  const int flags = O_RDONLY | O_NOFOLLOW | O_CLOEXEC;
  int fd = open(path.c_str(), flags | O_CREAT, 0644);
  if (fd < 0 && errno == EACCES) fd = open(path.c_str(), flags);
  if (fd < 0) return -1;
  struct stat info;
  // Other users' runs must be able to open it too, whatever this umask is.
  if (fstat(fd, &info) == 0 && info.st_uid == geteuid() && (info.st_mode & 0444) != 0444) {
    fchmod(fd, 0644);
  }
  return fd;
}

bool NameLeadsTo(const std::string& path, int fd) {
  struct stat named;
  struct stat held;
  return lstat(path.c_str(), &named) == 0 && fstat(fd, &held) == 0 && named.st_dev == held.st_dev &&
         named.st_ino == held.st_ino;
}

}  // namespace

OutputDirectoryLock::Result OutputDirectoryLock::Acquire(const std::string& path) {
  if (fd_ >= 0) return Result::kLocked;
  if (!IsDirectory(path)) return Result::kFailed;
  const std::string lock_path =
      path + (path.empty() || path.back() != '/' ? "/" : "") + kLockFileName;
  // Each retry means a holder let go between our open and our lock; a few
  // are plenty, and endless churn is as good as "in use".
  for (int attempt = 0; attempt < 16; ++attempt) {
    const int fd = OpenLockFile(lock_path);
    if (fd < 0) return Result::kFailed;
    if (flock(fd, LOCK_EX | LOCK_NB) != 0) {
      const bool in_use = errno == EWOULDBLOCK;
      close(fd);
      return in_use ? Result::kInUse : Result::kFailed;
    }
    if (NameLeadsTo(lock_path, fd)) {
      fd_ = fd;
      lock_path_ = lock_path;
      return Result::kLocked;
    }
    close(fd);
  }
  return Result::kInUse;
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
