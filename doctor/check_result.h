// One check's outcome, as plain data: the checks produce these records and
// the text and JSON reporters only read them.
#pragma once

#include <string>
#include <vector>

namespace rkdoctor {

enum class Status { kOk, kWarn, kFail };

struct CheckResult {
  std::string id;  // stable snake_case key, e.g. "npu_node"; fleets key on it
  Status status = Status::kOk;
  std::string title;    // what was checked: "NPU device node"
  std::string finding;  // what was found: "/dev/rknpu missing"
  std::string advice;   // what to do; empty for OK
};

// "ok", "warn", "fail": the JSON report's words.
const char* StatusKey(Status status);

// Exit status of the program for these results: 1 when any failed, else 0.
int ExitStatusFor(const std::vector<CheckResult>& results);

}  // namespace rkdoctor
