#include "doctor/report_json.h"

#include <nlohmann/json.hpp>

namespace rkdoctor {

std::string JsonReport(const std::vector<CheckResult>& results, const ReportContext& context) {
  nlohmann::ordered_json report;
  report["program"] = context.program;
  report["version"] = context.version;
  report["platform"] = context.platform;
  report["build_type"] = context.build_type;
  nlohmann::ordered_json checks = nlohmann::ordered_json::array();
  nlohmann::ordered_json summary = {{"ok", 0}, {"warn", 0}, {"fail", 0}};
  for (const CheckResult& result : results) {
    checks.push_back({{"id", result.id},
                      {"status", StatusKey(result.status)},
                      {"title", result.title},
                      {"finding", result.finding},
                      {"advice", result.advice}});
    summary[StatusKey(result.status)] = summary[StatusKey(result.status)].get<int>() + 1;
  }
  report["checks"] = std::move(checks);
  report["summary"] = std::move(summary);
  // Texts read from the board may hold bytes that are not UTF-8.
  return report.dump(2, ' ', false, nlohmann::json::error_handler_t::replace) + "\n";
}

}  // namespace rkdoctor
