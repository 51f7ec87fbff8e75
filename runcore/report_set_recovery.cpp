// Putting a folder back in order after a report set's writer was killed part
// way: from the hidden files it left, either the earlier set comes back or
// the leftovers go.
#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <map>

#include "runcore/internal/report_files.h"
#include "runcore/report_set.h"

namespace tarnwick {
namespace {

using namespace report_files;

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

// By the writer's pid: what it left of each report, in the set's order.
std::map<std::string, std::vector<Leftovers>> ScanLeftovers(
    DIR* dir, const std::string& folder, const std::vector<std::string>& leaves) {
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
  return writers;
}

// Restores or clears what the writer `pid` left (`found`); adds the reports
// it gives back to `rolled_back` and returns how many hidden files it removed.
size_t RecoverWriter(const std::vector<std::string>& reports,
                     const std::vector<std::string>& leaves, const std::string& pid,
                     const std::vector<Leftovers>& found, std::vector<std::string>* rolled_back) {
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
          rolled_back->push_back(leaves[i]);
        } else {
          all_back = false;
        }
      } else if (found[i].absent) {
        if (unlink(reports[i].c_str()) == 0) {
          rolled_back->push_back(leaves[i]);
        } else if (errno != ENOENT) {
          all_back = false;
        }
      }
    }
    if (!all_back) return 0;  // everything stays for another try
    RemoveAll(kept);
    RemoveAll(temporaries);
  } else {
    RemoveAll(temporaries);
    RemoveAll(kept);
  }
  return temporaries.size() + kept.size();
}

std::string RecoveryMessage(const std::string& folder, const std::vector<std::string>& rolled_back,
                            size_t cleared) {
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

}  // namespace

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
  const std::map<std::string, std::vector<Leftovers>> writers = ScanLeftovers(dir, folder, leaves);
  closedir(dir);
  if (writers.empty()) return "";

  size_t cleared = 0;
  std::vector<std::string> rolled_back;
  for (const auto& [pid, found] : writers) {
    cleared += RecoverWriter(reports, leaves, pid, found, &rolled_back);
  }
  SyncFolder(folder);

  return RecoveryMessage(folder, rolled_back, cleared);
}

}  // namespace tarnwick
