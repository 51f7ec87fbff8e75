#include "doctor/check_result.h"

namespace rkdoctor {

const char* StatusKey(Status status) {
  switch (status) {
    case Status::kOk:
      return "ok";
    case Status::kWarn:
      return "warn";
    case Status::kFail:
      return "fail";
  }
  return "fail";
}

int ExitStatusFor(const std::vector<CheckResult>& results) {
  for (const CheckResult& result : results) {
    if (result.status == Status::kFail) return 1;
  }
  return 0;
}

}  // namespace rkdoctor
