// Writing the reports of a run as one set: every file reaches the disk under
// a temporary name in its own folder first, and only when all of them have
// are they renamed over the earlier ones. A failure while writing therefore
// leaves the earlier set untouched and no temporary file behind.
#pragma once

#include <string>
#include <vector>

namespace tarnwick {

struct ReportFile {
  std::string path;
  std::string text;
  std::string error;  // the run's error when this file cannot be written
};

// False with `*error` set to the error of the first file that could not be
// written or renamed. Files are renamed in the order given.
bool WriteReportSet(const std::vector<ReportFile>& files, std::string* error);

// The temporary name a file of the set is written under before its rename:
// hidden, in the same folder, and unique to this process.
std::string TemporaryReportPath(const std::string& path);

}  // namespace tarnwick
