#include "capacity/warnings_markdown.h"

#include <sstream>

namespace tarnwick::capacity {

std::string WarningsAndNoticesMarkdown(const CapacityReport& report) {
  std::ostringstream out;
  if (!report.context.warnings.empty()) {
    out << "\n## Warnings\n\n";
    for (const std::string& warning : report.context.warnings) out << "- " << warning << "\n";
  }
  if (!report.notices.empty()) {
    out << "\n## Notices\n\n";
    for (const std::string& notice : report.notices) out << "- " << notice << "\n";
  }
  return out.str();
}

}  // namespace tarnwick::capacity
