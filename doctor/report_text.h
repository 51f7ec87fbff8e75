// The doctor's console report: one line per check, then one summary line.
//
//   [ OK ] <title>: <finding>
//   [WARN] <title>: <finding> -- <advice>
//   [FAIL] <title>: <finding> -- <advice>
//   Summary: <n> ok, <n> warn, <n> fail
//
// Line breaks inside a field are shown as spaces, so that each check stays one
// line that grep and fleets can key on.
#pragma once

#include <string>
#include <vector>

#include "doctor/check_result.h"

namespace rkdoctor {

std::string TextLine(const CheckResult& result);
std::string SummaryLine(const std::vector<CheckResult>& results);
// Every line of TextLine, then SummaryLine, each ended by a newline.
std::string TextReport(const std::vector<CheckResult>& results);

}  // namespace rkdoctor
