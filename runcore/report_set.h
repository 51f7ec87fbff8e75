// Writing the reports of a run as one set, all or nothing: every file reaches
// the disk under a temporary name in its own folder first; only when all of
// them have are the earlier files kept under hidden names (hard links, or
// copies where links are refused) and the new ones renamed over them. A
// failure at any step leaves the earlier set byte for byte, with no file the
// earlier set did not have, and no temporary file or kept copy behind.
//
// A process killed part way leaves hidden files instead, all named
// `.<name>.<kind>.<pid>` beside the report they belong to:
//   tmp     the new text, not yet renamed into place;
//   keep    the earlier version of a report (a hard link or a copy);
//   absent  an empty marker: the report did not exist before this set.
// RecoverReportSet puts the folder back in order on the next run.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

namespace tarnwick {

struct ReportFile {
  std::string path;
  std::string text;
  std::string error;  // the run's error when this file cannot be written
};

// False with `*error` set to the error of the first file that could not be
// written, kept or renamed, and errno to the cause. Files are renamed in the
// order given. A set of one file keeps no copy: its one rename is all or
// nothing by itself.
bool WriteReportSet(const std::vector<ReportFile>& files, std::string* error);

// Puts back in order what a WriteReportSet of these files (all in one folder)
// that was killed part way left there. Where the killed process had begun
// renaming (its temporary files and kept copies are both there), the earlier
// set is restored from the kept copies, since it is the one known complete;
// otherwise the reports in place are complete and the hidden files are only
// removed. Touches nothing but the hidden files of these very reports (and
// the reports, to restore them), so the caller must hold the folder's lock
// (runcore/output_directory.h). Returns the one line to log as a warning
// about what it did, or "" when there was nothing to recover.
std::string RecoverReportSet(const std::vector<std::string>& paths);

// The temporary name a file of the set is written under before its rename:
// hidden, in the same folder, and unique to this process.
std::string TemporaryReportPath(const std::string& path);

// The names, in the same way, of the earlier version of a report kept while
// the set is renamed into place, and of the marker that says it had none.
std::string KeptReportPath(const std::string& path);
std::string AbsentReportPath(const std::string& path);

// For tests only, a fault point: WriteReportSet calls it before each step that
// changes the folder, with the index of the file in the set. A nonzero errno
// value fails the step with it; the hook may also end the process there, as a
// kill would. Null (the default) lets every step happen.
enum class ReportSetStep {
  kWrite,    // writing the temporary file
  kKeep,     // hard-linking the earlier report to its kept name
  kCopy,     // copying it there instead, when the link failed
  kRename,   // renaming the temporary file over the report
  kDiscard,  // removing the kept copy once the whole set is in place
};
using ReportSetFault = int (*)(ReportSetStep step, size_t index);
void SetReportSetFaultForTesting(ReportSetFault fault);

}  // namespace tarnwick
