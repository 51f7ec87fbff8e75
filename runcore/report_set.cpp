#include "runcore/report_set.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>

namespace tarnwick {
namespace {

std::string FolderOf(const std::string& path) {
  const size_t slash = path.rfind('/');
  if (slash == std::string::npos) return ".";
  if (slash == 0) return "/";
  return path.substr(0, slash);
}

bool WriteAll(int fd, const std::string& text) {
  size_t done = 0;
  while (done < text.size()) {
    const ssize_t written = write(fd, text.data() + done, text.size() - done);
    if (written < 0 && errno == EINTR) continue;
    if (written <= 0) return false;
    done += static_cast<size_t>(written);
  }
  return true;
}

int CreateExclusive(const std::string& path) {
  // 0666 so that the umask decides the mode, as for any file the run writes.
  return open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
}

// The whole text is on the disk, not just in the page cache, before the
// rename can make it the report.
bool WriteDurably(const std::string& path, const std::string& text) {
  int fd = CreateExclusive(path);
  if (fd < 0 && errno == EEXIST) {
    // Left by an earlier process with our pid that was killed mid-write; the
    // folder's lock keeps any live run out of it.
    unlink(path.c_str());
    fd = CreateExclusive(path);
  }
  if (fd < 0) return false;
  const bool written = WriteAll(fd, text) && fsync(fd) == 0;
  const bool closed = close(fd) == 0;
  return written && closed;
}

void SyncFolder(const std::string& folder) {
  const int fd = open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return;
  fsync(fd);  // best effort: the renames are done either way
  close(fd);
}

bool IsDirectory(const std::string& path) {
  struct stat info;
  return stat(path.c_str(), &info) == 0 && S_ISDIR(info.st_mode);
}

void RemoveAll(const std::vector<std::string>& paths) {
  for (const std::string& path : paths) unlink(path.c_str());
}

}  // namespace

std::string TemporaryReportPath(const std::string& path) {
  const size_t slash = path.rfind('/');
  const std::string folder = slash == std::string::npos ? "" : path.substr(0, slash + 1);
  const std::string leaf = slash == std::string::npos ? path : path.substr(slash + 1);
  return folder + "." + leaf + ".tmp." + std::to_string(getpid());
}

bool WriteReportSet(const std::vector<ReportFile>& files, std::string* error) {
  std::vector<std::string> pending;
  for (const ReportFile& file : files) {
    const std::string temporary = TemporaryReportPath(file.path);
    pending.push_back(temporary);
    if (!WriteDurably(temporary, file.text)) {
      RemoveAll(pending);
      *error = file.error;
      return false;
    }
  }
  // A folder in a report's place is the one thing that makes a rename fail
  // once its temporary file is written; found before anything is renamed, it
  // cannot leave a mixed set behind.
  for (const ReportFile& file : files) {
    if (IsDirectory(file.path)) {
      RemoveAll(pending);
      *error = file.error;
      return false;
    }
  }
  for (size_t i = 0; i < files.size(); ++i) {
    if (std::rename(pending[i].c_str(), files[i].path.c_str()) != 0) {
      RemoveAll(std::vector<std::string>(pending.begin() + static_cast<std::ptrdiff_t>(i),
                                         pending.end()));
      *error = files[i].error;
      return false;
    }
  }
  if (!files.empty()) SyncFolder(FolderOf(files.front().path));
  return true;
}

}  // namespace tarnwick
