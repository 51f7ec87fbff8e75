#include "benchmark/internal/report_json.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <iomanip>
#include <locale>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "runcore/result_file.h"
#include "runcore/run_entry_json.h"
#include "runcore/statistics.h"

namespace tarnwick {
namespace {

using nlohmann::ordered_json;

ordered_json SettingsJson(const BenchmarkConfig& config) {
  return {{"output_dir", config.output_dir},
          {"model_dir", config.model_dir},
          {"resolutions", config.resolutions},
          {"models", config.models},
          {"fps", config.fps},
          {"codec_warmup", config.codec_warmup},
          {"codec_frames", config.codec_frames},
          {"infer_warmup", config.infer_warmup},
          {"infer_frames", config.infer_frames},
          {"detail_info", config.detail_info},
          {"repetitions", std::max(1, config.repetitions)}};
}

ordered_json ContextJson(const BenchmarkConfig& config, const BenchmarkReport& report) {
  return ResultContextJson(report.context, SettingsJson(config));
}

// Each measurement's runs, one a pass, in the order of the CSV files:
// encodes, decodes, then inferences; with the row that pools them.
struct Measurement {
  std::vector<const Run*> passes;
  const Run* row = nullptr;
};

std::vector<Measurement> MeasurementsInCsvOrder(const BenchmarkReport& report) {
  std::vector<Measurement> measurements;
  for (const RunKind kind : {RunKind::kEncode, RunKind::kDecode, RunKind::kInference}) {
    for (std::size_t i = 0; i < report.rows.size(); ++i) {
      if (report.rows[i].kind != kind) continue;
      Measurement measurement;
      measurement.row = &report.rows[i];
      for (const BenchmarkPass& pass : report.passes) {
        if (i < pass.runs.size()) measurement.passes.push_back(&pass.runs[i]);
      }
      measurements.push_back(std::move(measurement));
    }
  }
  return measurements;
}

bool EveryPassSucceeded(const Measurement& measurement) {
  return std::all_of(measurement.passes.begin(), measurement.passes.end(),
                     [](const Run* pass) { return pass->success; });
}

std::vector<PassFigures> FiguresOfPasses(const Measurement& measurement) {
  std::vector<PassFigures> figures;
  for (const Run* pass : measurement.passes) {
    figures.push_back({pass->mean_ms, pass->cpu_ms, pass->rate});
  }
  return figures;
}

// One pass: one entry per CSV row, in the same order. Several: each
// measurement's passes, then their spread (where every pass succeeded), then
// the row that pools them, as Google Benchmark lists repetitions and their
// aggregates.
ordered_json BenchmarksJson(const BenchmarkReport& report) {
  ordered_json list = ordered_json::array();
  const std::vector<Measurement> measurements = MeasurementsInCsvOrder(report);
  for (std::size_t index = 0; index < measurements.size(); ++index) {
    const Measurement& measurement = measurements[index];
    if (report.passes.size() < 2) {
      list.push_back(RunEntryJson(*measurement.row, index, report.context));
      continue;
    }
    for (const Run* pass : measurement.passes) {
      list.push_back(RunEntryJson(*pass, index, report.context));
    }
    if (EveryPassSucceeded(measurement)) {
      for (ordered_json& aggregate :
           AggregateEntriesJson(measurement.row->name, index, FiguresOfPasses(measurement))) {
        list.push_back(std::move(aggregate));
      }
    }
    list.push_back(RunEntryJson(*measurement.row, index, report.context));
  }
  return list;
}

std::string PercentText(double fraction) {
  std::ostringstream text;
  text.imbue(std::locale::classic());
  text << std::fixed << std::setprecision(1) << fraction * 100.0 << '%';
  return text.str();
}

}  // namespace

std::string BuildJsonReport(const BenchmarkConfig& config, const BenchmarkReport& report) {
  const ordered_json json = {{"context", ContextJson(config, report)},
                             {"benchmarks", BenchmarksJson(report)}};
  // Names read from the system may hold bytes that are not UTF-8; they are
  // replaced rather than allowed to stop the file from being written.
  return json.dump(2, ' ', false, ordered_json::error_handler_t::replace) + "\n";
}

std::optional<std::string> NoisyMeasurementsWarning(const BenchmarkReport& report) {
  if (report.passes.size() < 2) return std::nullopt;
  std::string named;
  for (const Measurement& measurement : MeasurementsInCsvOrder(report)) {
    if (!EveryPassSucceeded(measurement)) continue;
    std::vector<double> real_times;
    for (const Run* pass : measurement.passes) real_times.push_back(pass->mean_ms);
    const double cv = SpreadOf(real_times).cv;
    if (cv <= kNoisyCv) continue;
    if (!named.empty()) named += ", ";
    named += measurement.row->name + " " + PercentText(cv);
  }
  if (named.empty()) return std::nullopt;
  return "Noisy measurements (cv above " + std::to_string(std::lround(kNoisyCv * 100.0)) +
         "% across " + std::to_string(report.passes.size()) + " passes): " + named;
}

}  // namespace tarnwick
