#include "runcore/report_set.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <map>
#include <set>

namespace tarnwick {
namespace {

std::atomic<ReportSetFault> g_fault{nullptr};

// True, with errno set, when a test's fault point fails the step.
bool Faulted(ReportSetStep step, size_t index) {
  const ReportSetFault fault = g_fault.load();
  const int code = fault == nullptr ? 0 : fault(step, index);
  if (code != 0) errno = code;
  return code != 0;
}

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

void SyncFolder(const std::string& folder) {
  const int fd = open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return;
  fsync(fd);  // best effort: the renames are done either way
  close(fd);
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

// Removes `paths`, leaving errno as the failure that led here set it.
void RemoveAll(const std::vector<std::string>& paths) {
  const int cause = errno;
  for (const std::string& path : paths) unlink(path.c_str());
  errno = cause;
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

// Whether `a` and `b` (a report and its kept copy) hold the same: one file
// under two names, or the same bytes (a copy), or the same link target.
bool SameContent(const std::string& a, const std::string& b) {
  struct stat info_a;
  struct stat info_b;
  if (lstat(a.c_str(), &info_a) != 0 || lstat(b.c_str(), &info_b) != 0) return false;
  if (info_a.st_dev == info_b.st_dev && info_a.st_ino == info_b.st_ino) return true;
  std::string text_a;
  std::string text_b;
  if (S_ISREG(info_a.st_mode) && S_ISREG(info_b.st_mode)) {
    return ReadAll(a, &text_a) && ReadAll(b, &text_b) && text_a == text_b;
  }
  if (S_ISLNK(info_a.st_mode) && S_ISLNK(info_b.st_mode)) {
    return ReadLink(a, &text_a) && ReadLink(b, &text_b) && text_a == text_b;
  }
  return false;
}

bool Exists(const std::string& path) {
  struct stat info;
  return lstat(path.c_str(), &info) == 0;
}

// The hidden files one killed writer left of each report of the set.
struct Leftovers {
  bool temporary = false;
  bool kept = false;
  bool absent = false;
};

// Whether `name` is `.<leaf>.<kind>.<pid>` for a leaf of `leaves` and one of
// the writer's kinds; sets which.
bool ParseHiddenName(const std::string& name, const std::vector<std::string>& leaves,
                     size_t* leaf_index, std::string* kind, std::string* pid) {
  if (name.empty() || name[0] != '.') return false;
  for (size_t i = 0; i < leaves.size(); ++i) {
    const std::string prefix = "." + leaves[i] + ".";
    if (name.compare(0, prefix.size(), prefix) != 0) continue;
    const std::string rest = name.substr(prefix.size());
    for (const char* candidate : {kTemporary, kKept, kAbsent}) {
      const std::string head = std::string(candidate) + ".";
      if (rest.compare(0, head.size(), head) != 0) continue;
      const std::string digits = rest.substr(head.size());
      if (digits.empty() || digits.find_first_not_of("0123456789") != std::string::npos) continue;
      *leaf_index = i;
      *kind = candidate;
      *pid = digits;
      return true;
    }
  }
  return false;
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

std::string RecoverReportSet(const std::vector<std::string>& paths) {
  if (paths.empty()) return "";
  const std::string folder = FolderOf(paths.front());
  std::vector<std::string> reports;
  std::vector<std::string> leaves;
  for (const std::string& path : paths) {
    if (FolderOf(path) != folder) continue;
    reports.push_back(path);
    leaves.push_back(LeafOf(path));
  }
  // A folder that may be written but not listed (a drop folder, mode 1733 or
  // 333) cannot be searched, and probing names instead is no way out: each
  // holds the pid of the process that wrote it. Its leftovers stay hidden
  // there, and this run replaces the reports as one set all the same; should
  // the folder later be listed, the check below keeps them from undoing a
  // newer set.
  DIR* dir = opendir(folder.c_str());
  if (dir == nullptr) return "";
  // By the writer's pid: what it left of each report, in the set's order.
  std::map<std::string, std::vector<Leftovers>> writers;
  while (const dirent* entry = readdir(dir)) {
    size_t leaf = 0;
    std::string kind;
    std::string pid;
    if (!ParseHiddenName(entry->d_name, leaves, &leaf, &kind, &pid)) continue;
    struct stat info;
    const std::string path = folder + "/" + entry->d_name;
    if (lstat(path.c_str(), &info) != 0 || !(S_ISREG(info.st_mode) || S_ISLNK(info.st_mode))) {
      continue;  // not something the writer makes
    }
    std::vector<Leftovers>& found = writers[pid];
    found.resize(leaves.size());
    if (kind == kTemporary) {
      found[leaf].temporary = true;
    } else if (kind == kKept) {
      found[leaf].kept = true;
    } else {
      found[leaf].absent = true;
    }
  }
  closedir(dir);
  if (writers.empty()) return "";

  size_t cleared = 0;
  std::vector<std::string> rolled_back;
  for (const auto& [pid, found] : writers) {
    // The writer discards what it kept only once its whole set is in place
    // (no temporary file is left then) or the earlier set is back (and then
    // what is still kept is the earlier set too). So a temporary file that
    // is left says the set in place may be a mix, which the kept copies
    // undo; without one, the set in place is the new one, whole.
    bool unfinished = false;
    // The reports not renamed yet must still be what was kept of them;
    // otherwise the set was replaced since (by a run that could not list the
    // folder) or the copy was cut short, and the kept copies mean nothing.
    bool as_left = true;
    for (size_t i = 0; i < leaves.size(); ++i) {
      if (!found[i].temporary) continue;
      unfinished = true;
      if (found[i].kept && !SameContent(reports[i], HiddenPath(reports[i], kKept, pid))) {
        as_left = false;
      }
      if (found[i].absent && Exists(reports[i])) as_left = false;
    }
    const bool restore = unfinished && as_left;
    std::vector<std::string> temporaries;
    std::vector<std::string> kept;
    for (size_t i = 0; i < leaves.size(); ++i) {
      if (found[i].temporary) temporaries.push_back(HiddenPath(reports[i], kTemporary, pid));
      if (found[i].kept) kept.push_back(HiddenPath(reports[i], kKept, pid));
      if (found[i].absent) kept.push_back(HiddenPath(reports[i], kAbsent, pid));
    }
    // Each pass leaves the folder so that a kill during it leads the next
    // run to the same end: a set to restore keeps its temporary files to the
    // last, and any other loses them first.
    if (restore) {
      bool all_back = true;
      for (size_t i = 0; i < leaves.size(); ++i) {
        if (found[i].temporary) continue;  // never renamed: still the earlier one
        const std::string kept_path = HiddenPath(reports[i], kKept, pid);
        if (found[i].kept) {
          if (std::rename(kept_path.c_str(), reports[i].c_str()) == 0) {
            rolled_back.push_back(leaves[i]);
          } else {
            all_back = false;
          }
        } else if (found[i].absent) {
          if (unlink(reports[i].c_str()) == 0) {
            rolled_back.push_back(leaves[i]);
          } else if (errno != ENOENT) {
            all_back = false;
          }
        }
      }
      if (!all_back) continue;  // everything stays for another try
      RemoveAll(kept);
      RemoveAll(temporaries);
    } else {
      RemoveAll(temporaries);
      RemoveAll(kept);
    }
    cleared += temporaries.size() + kept.size();
  }
  SyncFolder(folder);

  std::string message = "Recovered the reports of an interrupted run in " + folder + ": ";
  if (rolled_back.empty()) {
    message += "the reports in place are a whole set; cleared ";
  } else {
    message += "restored the earlier set (rolled back";
    for (size_t i = 0; i < rolled_back.size(); ++i) {
      message += (i == 0 ? " " : ", ") + rolled_back[i];
    }
    message += ") and cleared ";
  }
  return message + std::to_string(cleared) + " hidden leftover file" + (cleared == 1 ? "" : "s");
}

}  // namespace tarnwick
