#include "doctor/report_text.h"

namespace rkdoctor {
namespace {

const char* Tag(Status status) {
  switch (status) {
    case Status::kOk:
      return "[ OK ]";
    case Status::kWarn:
      return "[WARN]";
    case Status::kFail:
      return "[FAIL]";
  }
  return "[FAIL]";
}

std::string OneLine(std::string text) {
  for (char& c : text) {
    if (c == '\n' || c == '\r' || c == '\t') c = ' ';
  }
  return text;
}

}  // namespace

std::string TextLine(const CheckResult& result) {
  std::string line = std::string(Tag(result.status)) + " " + OneLine(result.title) + ": " +
                     OneLine(result.finding);
  if (result.status != Status::kOk && !result.advice.empty()) {
    line += " -- " + OneLine(result.advice);
  }
  return line;
}

std::string SummaryLine(const std::vector<CheckResult>& results) {
  int counts[3] = {0, 0, 0};
  for (const CheckResult& result : results) ++counts[static_cast<int>(result.status)];
  return "Summary: " + std::to_string(counts[0]) + " ok, " + std::to_string(counts[1]) + " warn, " +
         std::to_string(counts[2]) + " fail";
}

std::string TextReport(const std::vector<CheckResult>& results) {
  std::string text;
  for (const CheckResult& result : results) text += TextLine(result) + "\n";
  return text + SummaryLine(results) + "\n";
}

}  // namespace rkdoctor
