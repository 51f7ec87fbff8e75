#include <cstdint>

#include <nlohmann/json.hpp>

#include "capacity/answers.h"
#include "capacity/report_texts.h"
#include "capacity/soak/reports.h"
#include "runcore/result_file.h"
#include "runcore/run_entry_json.h"
#include "runcore/run_record.h"

namespace tarnwick::capacity {
namespace {

using nlohmann::ordered_json;

ordered_json SettingsJson(const CapacityReport& report) {
  const CapacityOptions& o = report.options;
  ordered_json json = {{"program", "rk3576-bench-capacity"},
                       {"mode", ModeName(o.mode)},
                       {"codec", o.codec},
                       {"resolution", o.resolution},
                       {"model", o.model},
                       {"fps", o.fps},
                       {"seconds", o.seconds}};
  if (o.mode == Mode::kSoak) {
    json["workload"] = ModeName(o.workload);
    json["streams"] = o.streams;
    json["interval"] = o.interval;
    if (o.workload == Mode::kNpu) json["core_mask"] = report.soak.cores;
  } else {
    json["max_streams"] = o.max_streams;
  }
  json["output_dir"] = o.output_dir;
  json["model_dir"] = o.model_dir;
  json["interrupted"] = report.interrupted;
  return json;
}

// Google Benchmark's shape: `threads` is the number of instances, real time
// their mean latency, and items per second their summed rate.
ordered_json EntryJson(const std::string& name, const Run& row, std::size_t index,
                       const RunContext& context) {
  Run entry = row;
  entry.name = name;
  // The harness reads no CPU time; the file has always carried the mean
  // latency here, and it stays until the harness measures one.
  entry.cpu_ms = row.mean_ms;
  return RunEntryJson(entry, index, context);
}

}  // namespace

std::string BuildCapacityJson(const CapacityReport& report) {
  ordered_json list = ordered_json::array();
  for (const Run& row : report.stream_rows) {
    list.push_back(
        EntryJson(StreamRowName(report.options, row.threads), row, list.size(), report.context));
  }
  if (report.options.mode == Mode::kSoak) {
    list.push_back(SoakEntryJson(report));
  }
  for (const NpuRow& row : report.npu_rows) {
    ordered_json entry =
        EntryJson(NpuRowName(report.options, row), row.figures, list.size(), report.context);
    entry["cores"] = row.cores;
    list.push_back(std::move(entry));
  }
  ordered_json json = {{"context", ResultContextJson(report.context, SettingsJson(report))},
                       {"benchmarks", std::move(list)}};
  json["context"]["rk3576_bench"]["answers"] = AnswerLines(report);
  return json.dump(2, ' ', false, ordered_json::error_handler_t::replace) + "\n";
}

}  // namespace tarnwick::capacity
