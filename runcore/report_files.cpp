#include "runcore/internal/report_files.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

namespace tarnwick::report_files {

const char* const kTemporary = "tmp";
const char* const kKept = "keep";
const char* const kAbsent = "absent";

std::string FolderOf(const std::string& path) {
  const size_t slash = path.rfind('/');
  if (slash == std::string::npos) return ".";
  if (slash == 0) return "/";
  return path.substr(0, slash);
}

std::string LeafOf(const std::string& path) {
  const size_t slash = path.rfind('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

// `.<name>.<kind>.<pid>` beside `path`.
std::string HiddenPath(const std::string& path, const char* kind, const std::string& pid) {
  const size_t slash = path.rfind('/');
  const std::string folder = slash == std::string::npos ? "" : path.substr(0, slash + 1);
  return folder + "." + LeafOf(path) + "." + kind + "." + pid;
}

bool ReadAll(const std::string& path, std::string* text) {
  const int fd = open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) return false;
  text->clear();
  char buffer[65536];
  for (;;) {
    const ssize_t got = read(fd, buffer, sizeof buffer);
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) {
      close(fd);
      return got == 0;
    }
    text->append(buffer, static_cast<size_t>(got));
  }
}

bool ReadLink(const std::string& path, std::string* target) {
  char buffer[4096];
  const ssize_t length = readlink(path.c_str(), buffer, sizeof buffer);
  if (length < 0 || static_cast<size_t>(length) == sizeof buffer) return false;
  target->assign(buffer, static_cast<size_t>(length));
  return true;
}

void SyncFolder(const std::string& folder) {
  const int fd = open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return;
  fsync(fd);  // best effort: the renames are done either way
  close(fd);
}

void RemoveAll(const std::vector<std::string>& paths) {
  const int cause = errno;
  for (const std::string& path : paths) unlink(path.c_str());
  errno = cause;
}

}  // namespace tarnwick::report_files
