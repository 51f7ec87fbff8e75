#include "runcore/report_set.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <set>

#include "runcore/internal/report_files.h"

namespace tarnwick {
namespace {

using namespace report_files;

std::atomic<ReportSetFault> g_fault{nullptr};

// True, with errno set, when a test's fault point fails the step.
bool Faulted(ReportSetStep step, size_t index) {
  const ReportSetFault fault = g_fault.load();
  const int code = fault == nullptr ? 0 : fault(step, index);
  if (code != 0) errno = code;
  return code != 0;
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

int CreateExclusive(const std::string& path, mode_t mode = 0666) {
  // 0666 so that the umask decides the mode, as for any file the run writes.
  return open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, mode);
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

// A copy of the report `from` (described by `info`) at `to`, for a folder
// that refuses the hard link: the same bytes and permission bits, on the disk.
bool CopyDurably(const std::string& from, const std::string& to, const struct stat& info) {
  if (S_ISLNK(info.st_mode)) {
    std::string target;
    return ReadLink(from, &target) && symlink(target.c_str(), to.c_str()) == 0;
  }
  std::string text;
  if (!S_ISREG(info.st_mode) || !ReadAll(from, &text)) return false;
  const int fd = CreateExclusive(to, 0600);
  if (fd < 0) return false;
  const bool written =
      WriteAll(fd, text) && fchmod(fd, info.st_mode & 07777) == 0 && fsync(fd) == 0;
  const bool closed = close(fd) == 0;
  if (written && closed) return true;
  const int cause = errno;
  unlink(to.c_str());
  errno = cause;
  return false;
}

void SyncFolders(const std::vector<ReportFile>& files) {
  std::set<std::string> folders;
  for (const ReportFile& file : files) folders.insert(FolderOf(file.path));
  for (const std::string& folder : folders) SyncFolder(folder);
}

bool IsDirectory(const std::string& path) {
  struct stat info;
  return stat(path.c_str(), &info) == 0 && S_ISDIR(info.st_mode);
}

// What is kept of a report while the set is renamed into place.
enum class Kept { kNothing, kVersion, kAbsence };

std::string OurPid() { return std::to_string(getpid()); }

// Keeps the earlier version of the report `path`, or marks that it had none.
bool Keep(const std::string& path, size_t index, Kept* kept) {
  const std::string kept_path = KeptReportPath(path);
  const std::string absent_path = AbsentReportPath(path);
  // Left by an earlier process with our pid that was killed (the folder's
  // lock keeps any live run out): one of them would contradict the other.
  unlink(kept_path.c_str());
  unlink(absent_path.c_str());
  struct stat info;
  if (lstat(path.c_str(), &info) != 0) {
    if (errno != ENOENT) return false;
    const int fd = CreateExclusive(absent_path);
    if (fd < 0) return false;
    close(fd);
    *kept = Kept::kAbsence;
    return true;
  }
  // linkat without AT_SYMLINK_FOLLOW keeps a symbolic link itself, as the
  // rename would replace it.
  if (!Faulted(ReportSetStep::kKeep, index) &&
      linkat(AT_FDCWD, path.c_str(), AT_FDCWD, kept_path.c_str(), 0) == 0) {
    *kept = Kept::kVersion;
    return true;
  }
  // No hard links here (a filesystem without them, or fs.protected_hardlinks
  // for another user's report): a copy does as well, only slower.
  if (!Faulted(ReportSetStep::kCopy, index) && CopyDurably(path, kept_path, info)) {
    *kept = Kept::kVersion;
    return true;
  }
  return false;
}

// Removes the kept copies and markers, leaving errno as it was.
void Discard(const std::vector<ReportFile>& files, const std::vector<Kept>& kept) {
  std::vector<std::string> paths;
  for (size_t i = 0; i < files.size(); ++i) {
    if (kept[i] == Kept::kNothing) continue;
    paths.push_back(KeptReportPath(files[i].path));
    paths.push_back(AbsentReportPath(files[i].path));
  }
  RemoveAll(paths);
}

// Gives the reports renamed before file `failed` their earlier versions back,
// or takes them away when they had none. True when all of them are back.
bool RollBack(const std::vector<ReportFile>& files, const std::vector<Kept>& kept, size_t failed) {
  const int cause = errno;
  bool all_back = true;
  for (size_t i = failed; i-- > 0;) {
    const std::string& path = files[i].path;
    if (kept[i] == Kept::kVersion) {
      all_back = std::rename(KeptReportPath(path).c_str(), path.c_str()) == 0 && all_back;
    } else if (kept[i] == Kept::kAbsence) {
      all_back = (unlink(path.c_str()) == 0 || errno == ENOENT) && all_back;
    }
  }
  errno = cause;
  return all_back;
}

}  // namespace

std::string TemporaryReportPath(const std::string& path) {
  return HiddenPath(path, kTemporary, OurPid());
}

std::string KeptReportPath(const std::string& path) { return HiddenPath(path, kKept, OurPid()); }

std::string AbsentReportPath(const std::string& path) {
  return HiddenPath(path, kAbsent, OurPid());
}

void SetReportSetFaultForTesting(ReportSetFault fault) { g_fault.store(fault); }

bool WriteReportSet(const std::vector<ReportFile>& files, std::string* error) {
  std::vector<std::string> temporaries;
  for (size_t i = 0; i < files.size(); ++i) {
    temporaries.push_back(TemporaryReportPath(files[i].path));
    if (Faulted(ReportSetStep::kWrite, i) || !WriteDurably(temporaries.back(), files[i].text)) {
      RemoveAll(temporaries);
      *error = files[i].error;
      return false;
    }
  }
  // A folder in a report's place would only make its rename fail; found
  // before anything is kept or renamed, it costs nothing to undo.
  for (size_t i = 0; i < files.size(); ++i) {
    if (IsDirectory(files[i].path)) {
      RemoveAll(temporaries);
      *error = files[i].error;
      errno = EISDIR;
      return false;
    }
  }
  // Every earlier report is kept before the first rename, so that a failure
  // at any rename can put the earlier set back, and a kill leaves the next
  // run what it needs to (RecoverReportSet). One file needs nothing kept.
  std::vector<Kept> kept(files.size(), Kept::kNothing);
  if (files.size() > 1) {
    for (size_t i = 0; i < files.size(); ++i) {
      if (!Keep(files[i].path, i, &kept[i])) {
        Discard(files, kept);
        RemoveAll(temporaries);
        *error = files[i].error;
        return false;
      }
    }
    SyncFolders(files);
  }
  for (size_t i = 0; i < files.size(); ++i) {
    if (Faulted(ReportSetStep::kRename, i) ||
        std::rename(temporaries[i].c_str(), files[i].path.c_str()) != 0) {
      // The temporary files go last: while one is there, a kill leaves the
      // next run the sign that the set was not finished. Should a report
      // not get its earlier version back, everything stays for that run.
      if (RollBack(files, kept, i)) {
        Discard(files, kept);
        RemoveAll(std::vector<std::string>(temporaries.begin() + static_cast<std::ptrdiff_t>(i),
                                           temporaries.end()));
      }
      *error = files[i].error;
      return false;
    }
  }
  // The whole new set is in place: what was kept of the earlier one goes.
  for (size_t i = 0; i < files.size(); ++i) {
    if (kept[i] == Kept::kNothing || Faulted(ReportSetStep::kDiscard, i)) continue;
    unlink(KeptReportPath(files[i].path).c_str());
    unlink(AbsentReportPath(files[i].path).c_str());
  }
  SyncFolders(files);
  return true;
}

}  // namespace tarnwick
