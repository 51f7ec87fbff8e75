// The doctor's machine-readable report, from the same records as the text:
//
//   {"program": "rk3576-bench-doctor", "version": "0.1.0",
//    "platform": "vendor" | "emulated", "build_type": "RelWithDebInfo",
//    "checks": [{"id", "status": "ok"|"warn"|"fail", "title", "finding",
//                "advice"}, ...],
//    "summary": {"ok": n, "warn": n, "fail": n}}
#pragma once

#include <string>
#include <vector>

#include "doctor/check_result.h"

namespace rkdoctor {

struct ReportContext {
  std::string program;
  std::string version;
  std::string platform;
  std::string build_type;
};

// Indented JSON text, ended by a newline.
std::string JsonReport(const std::vector<CheckResult>& results, const ReportContext& context);

}  // namespace rkdoctor
