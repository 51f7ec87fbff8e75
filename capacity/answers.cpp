#include "capacity/answers.h"

#include "capacity/soak/answers.h"

namespace tarnwick::capacity {
namespace {

std::string CoresPhrase(const NpuRow& row) {
  if (row.cores == "auto") return "auto cores";
  if (row.cores == "0+1") return "cores 0 and 1 together";
  if (row.cores == "round-robin") {
    return row.contexts == 2 ? "cores 0 and 1" : "cores 0 and 1 (round-robin)";
  }
  return "core " + row.cores;
}

std::string StreamAnswer(const CapacityReport& report) {
  std::string line = WorkloadTitle(report.options) + ": ";
  const bool no_rows = report.stream_rows.empty();
  if (!report.error.empty() && no_rows) return line + "not measured (" + report.error + ")";
  line += std::to_string(report.streams) + (report.streams == 1 ? " stream" : " streams");
  if (report.interrupted) return line + " at least (interrupted before the search ended)";
  if (report.search_capped) return line + " (every N up to --max-streams held)";
  if (report.streams == 0) {
    line += " (one stream does not keep " + std::to_string(report.options.fps) + " fps)";
  }
  return line;
}

}  // namespace

std::vector<std::string> AnswerLines(const CapacityReport& report) {
  if (report.options.mode == Mode::kSoak) return SoakAnswerLines(report);
  if (report.options.mode != Mode::kNpu) return {StreamAnswer(report)};
  const NpuRow* best = BestNpuRow(report.npu_rows);
  if (best == nullptr) {
    return {report.options.model + ": no configuration ran" +
            (report.error.empty() ? "" : " (" + report.error + ")")};
  }
  std::string line = report.options.model + ": " + FixedDecimals(best->figures.rate, 1) +
                     " inferences/s with " + std::to_string(best->contexts) +
                     (best->contexts == 1 ? " context" : " contexts") + " on " + CoresPhrase(*best);
  if (report.interrupted) line += " (interrupted before every configuration ran)";
  return {line};
}

}  // namespace tarnwick::capacity
