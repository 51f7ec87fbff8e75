#include <algorithm>
#include <cstdint>

#include <nlohmann/json.hpp>

#include "benchmark/internal/report_json_context.h"
#include "capacity/report_texts.h"

namespace tarnwick::capacity {
namespace {

using nlohmann::ordered_json;

ordered_json SettingsJson(const CapacityReport& report) {
  const CapacityOptions& o = report.options;
  return {{"program", "rk3576-bench-capacity"},
          {"mode", ModeName(o.mode)},
          {"codec", o.codec},
          {"resolution", o.resolution},
          {"model", o.model},
          {"fps", o.fps},
          {"seconds", o.seconds},
          {"max_streams", o.max_streams},
          {"output_dir", o.output_dir},
          {"model_dir", o.model_dir},
          {"interrupted", report.interrupted}};
}

// Google Benchmark's shape: `threads` is the number of instances, real time
// their mean latency, and items per second their summed rate.
ordered_json EntryJson(const std::string& name, const ConfigurationRow& row, std::size_t index,
                       const RunContext& context) {
  ordered_json json = {
      {"name", name},          {"family_index", index},   {"per_family_instance_index", 0},
      {"run_name", name},      {"run_type", "iteration"}, {"repetitions", 1},
      {"repetition_index", 0}, {"threads", row.instances}};
  if (row.failed) {
    json["error_occurred"] = true;
    json["error_message"] = row.error;
  }
  json["iterations"] = row.frames - row.missed;
  json["real_time"] = row.mean_ms;
  json["cpu_time"] = row.mean_ms;
  json["time_unit"] = "ms";
  json["items_per_second"] = row.aggregate_fps;
  json["p95_ms"] = row.p95_ms;
  json["slowest_fps"] = row.slowest_fps;
  json["frames"] = row.frames;
  json["missed"] = row.missed;
  json["sustained"] = row.sustained;
  const auto sample =
      std::find_if(context.samples_after.begin(), context.samples_after.end(),
                   [&](const boardstate::MeasurementSample& s) { return s.measurement == name; });
  json["samples_after"] =
      sample != context.samples_after.end() ? StateSampleJson(sample->sample) : ordered_json();
  return json;
}

}  // namespace

std::string BuildCapacityJson(const CapacityReport& report) {
  ordered_json list = ordered_json::array();
  for (const ConfigurationRow& row : report.stream_rows) {
    list.push_back(
        EntryJson(StreamRowName(report.options, row.instances), row, list.size(), report.context));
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
