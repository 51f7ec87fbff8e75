#include "capacity/capacity_report.h"

#include <cstdio>

#include "runcore/catalogue.h"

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

std::string FixedDecimals(double value, int digits) {
  char text[48];
  std::snprintf(text, sizeof text, "%.*f", digits, value);
  return text;
}

std::string WorkloadTitle(const CapacityOptions& options) {
  const std::string rate = options.resolution + std::to_string(options.fps);
  switch (options.mode) {
    case Mode::kEncode:
      return VideoCodecFor(options.codec).title + " " + rate + " encode";
    case Mode::kDecode:
      return VideoCodecFor(options.codec).title + " " + rate + " decode";
    case Mode::kCamera:
      return "camera " + rate + " with " + options.model;
    case Mode::kNpu:
      return options.model;
    case Mode::kSoak:
      if (options.workload == Mode::kNpu) {
        return options.model + " on " + std::to_string(options.streams) +
               (options.streams == 1 ? " NPU context" : " NPU contexts");
      }
      return WorkloadTitle(WorkloadOptions(options)) + " x" + std::to_string(options.streams);
  }
  return "";
}

CapacityOptions WorkloadOptions(const CapacityOptions& options) {
  CapacityOptions workload = options;
  if (options.mode == Mode::kSoak) workload.mode = options.workload;
  return workload;
}

std::string SoakEntryName(const CapacityOptions& options, const std::string& cores) {
  if (options.workload == Mode::kNpu) {
    return "capacity/soak/npu/" + options.model + "/contexts:" + std::to_string(options.streams) +
           "/cores:" + cores;
  }
  const std::string search_name = StreamRowName(WorkloadOptions(options), options.streams);
  return "capacity/soak/" + search_name.substr(std::string("capacity/").size());
}

std::string StreamRowName(const CapacityOptions& options, int streams) {
  const std::string what = options.mode == Mode::kCamera ? options.model : options.codec;
  return std::string("capacity/") + ModeName(options.mode) + "/" + options.resolution + "/" + what +
         "/streams:" + std::to_string(streams);
}

std::string NpuRowName(const CapacityOptions& options, const NpuRow& row) {
  return "capacity/npu/" + options.model + "/contexts:" + std::to_string(row.contexts) +
         "/cores:" + row.cores;
}

const NpuRow* BestNpuRow(const std::vector<NpuRow>& rows) {
  const NpuRow* best = nullptr;
  for (const NpuRow& row : rows) {
    if (row.figures.failed) continue;
    if (best == nullptr || row.figures.aggregate_fps > best->figures.aggregate_fps) best = &row;
  }
  return best;
}

std::vector<std::string> AnswerLines(const CapacityReport& report) {
  if (report.options.mode == Mode::kSoak) return SoakAnswerLines(report);
  if (report.options.mode != Mode::kNpu) return {StreamAnswer(report)};
  const NpuRow* best = BestNpuRow(report.npu_rows);
  if (best == nullptr) {
    return {report.options.model + ": no configuration ran" +
            (report.error.empty() ? "" : " (" + report.error + ")")};
  }
  std::string line = report.options.model + ": " + FixedDecimals(best->figures.aggregate_fps, 1) +
                     " inferences/s with " + std::to_string(best->contexts) +
                     (best->contexts == 1 ? " context" : " contexts") + " on " + CoresPhrase(*best);
  if (report.interrupted) line += " (interrupted before every configuration ran)";
  return {line};
}

}  // namespace tarnwick::capacity
