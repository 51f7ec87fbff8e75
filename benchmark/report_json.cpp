#include "benchmark/internal/report_json.h"

#include <cmath>
#include <cstdint>
#include <iomanip>
#include <locale>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "benchmark/internal/benchmark_names.h"
#include "runcore/result_file.h"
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
          {"detail_info", config.detail_info}};
}

ordered_json ContextJson(const BenchmarkConfig& config, const BenchmarkReport& report) {
  return ResultContextJson(report.context, SettingsJson(config));
}

// Which pass of how many an entry describes.
struct PassIndex {
  int repetitions = 1;
  int index = 0;
};

ordered_json EncodeEntry(const EncodeBenchmarkResult& row, const BenchmarkConfig& config,
                         std::size_t index, const RunContext& context, PassIndex pass) {
  const std::int64_t frames = row.encode_success ? config.codec_frames : 0;
  ordered_json json =
      ResultEntryJson({EncodeName(row.resolution, row.codec), row.encode_success, row.encode_error,
                       frames, row.encode_avg_ms, row.encode_cpu_ms, row.encode_fps, 1,
                       row.encode_error_detail, pass.repetitions, pass.index},
                      index, context);
  json["p95_ms"] = row.encode_p95_ms;
  json["encoded_bytes"] = row.encoded_bytes;
  json["bitrate_bps"] = BitrateForCodec(row.resolution, row.codec.name);
  return json;
}

ordered_json DecodeEntry(const DecodeBenchmarkResult& row, const BenchmarkConfig&,
                         std::size_t index, const RunContext& context, PassIndex pass) {
  ordered_json json =
      ResultEntryJson({DecodeName(row.resolution), row.decode_success, row.decode_error,
                       row.decoded_frames, row.decode_avg_ms, row.decode_cpu_ms, row.decode_fps, 1,
                       row.decode_error_detail, pass.repetitions, pass.index},
                      index, context);
  json["p95_ms"] = row.decode_p95_ms;
  json["bitrate_bps"] = row.resolution.mjpg_bitrate_bps;
  json["decoded_frames"] = row.decoded_frames;
  json["expected_decoded_frames"] = row.expected_decoded_frames;
  json["decode_partial"] = row.decode_partial;
  // A partial decode succeeded with a frame count off; its text says by how much.
  if (row.decode_success && !row.decode_error.empty()) json["partial_message"] = row.decode_error;
  return json;
}

ordered_json InferEntry(const InferenceBenchmarkResult& row, const BenchmarkConfig& config,
                        std::size_t index, const RunContext& context, PassIndex pass) {
  const std::int64_t frames = row.success ? config.infer_frames : 0;
  ordered_json json = ResultEntryJson(
      {InferName(row.model_name), row.success, row.error, frames, row.infer_avg_ms,
       row.infer_cpu_ms, row.infer_fps, 1, row.error_detail, pass.repetitions, pass.index},
      index, context);
  json["p95_ms"] = row.infer_p95_ms;
  json["preprocess_avg_ms"] = row.preprocess_avg_ms;
  json["npu_avg_ms"] = row.npu_avg_ms;
  json["npu_run_avg_ms"] = row.npu_run_avg_ms;
  json["preprocess_rga_frames"] = row.rga_preprocessed_frames;
  json["preprocess_cpu_frames"] = row.cpu_preprocessed_frames;
  json["model_path"] = row.model_path;
  return json;
}

// The passes of one measurement: their entries, and their figures when every
// pass succeeded (a failed measurement has no spread to speak of).
struct MeasurementPasses {
  std::string name;
  std::vector<ordered_json> entries;
  std::vector<PassFigures> figures;
  bool succeeded = true;
};

template <typename Row, typename MakeEntry>
void AddMeasurements(const BenchmarkConfig& config, const BenchmarkReport& report,
                     std::vector<Row> BenchmarkPass::*rows, MakeEntry make_entry,
                     std::vector<MeasurementPasses>* measurements) {
  const std::vector<BenchmarkPass>& passes = report.passes;
  const int repetitions = static_cast<int>(passes.size());
  for (std::size_t row = 0; row < (passes.front().*rows).size(); ++row) {
    MeasurementPasses measurement;
    const std::size_t index = measurements->size();
    for (int pass = 0; pass < repetitions; ++pass) {
      const std::vector<Row>& pass_rows = passes[static_cast<std::size_t>(pass)].*rows;
      if (row >= pass_rows.size()) continue;
      ordered_json entry =
          make_entry(pass_rows[row], config, index, report.context, PassIndex{repetitions, pass});
      measurement.name = entry["name"].template get<std::string>();
      measurement.succeeded = measurement.succeeded && !entry.contains("error_occurred");
      measurement.figures.push_back({entry["real_time"].template get<double>(),
                                     entry["cpu_time"].template get<double>(),
                                     entry["items_per_second"].template get<double>()});
      measurement.entries.push_back(std::move(entry));
    }
    measurements->push_back(std::move(measurement));
  }
}

// Every measurement in the order of the CSV files: encodes, decodes, then
// inferences. Empty for a run of one pass.
std::vector<MeasurementPasses> RepeatedMeasurements(const BenchmarkConfig& config,
                                                    const BenchmarkReport& report) {
  std::vector<MeasurementPasses> measurements;
  if (report.passes.size() < 2) return measurements;
  AddMeasurements(config, report, &BenchmarkPass::encode_results, EncodeEntry, &measurements);
  AddMeasurements(config, report, &BenchmarkPass::decode_results, DecodeEntry, &measurements);
  AddMeasurements(config, report, &BenchmarkPass::inference_results, InferEntry, &measurements);
  return measurements;
}

// One pass: one entry per CSV row, in the same order. Several: each
// measurement's passes, then its aggregates, as Google Benchmark lists
// repetitions.
ordered_json BenchmarksJson(const BenchmarkConfig& config, const BenchmarkReport& report) {
  ordered_json list = ordered_json::array();
  if (report.passes.size() > 1) {
    std::size_t index = 0;
    for (MeasurementPasses& measurement : RepeatedMeasurements(config, report)) {
      for (ordered_json& entry : measurement.entries) list.push_back(std::move(entry));
      if (measurement.succeeded) {
        for (ordered_json& aggregate :
             AggregateEntriesJson(measurement.name, index, measurement.figures)) {
          list.push_back(std::move(aggregate));
        }
      }
      ++index;
    }
    return list;
  }
  for (const EncodeBenchmarkResult& row : report.encode_results) {
    list.push_back(EncodeEntry(row, config, list.size(), report.context, PassIndex{}));
  }
  for (const DecodeBenchmarkResult& row : report.decode_results) {
    list.push_back(DecodeEntry(row, config, list.size(), report.context, PassIndex{}));
  }
  for (const InferenceBenchmarkResult& row : report.inference_results) {
    list.push_back(InferEntry(row, config, list.size(), report.context, PassIndex{}));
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
                             {"benchmarks", BenchmarksJson(config, report)}};
  // Names read from the system may hold bytes that are not UTF-8; they are
  // replaced rather than allowed to stop the file from being written.
  return json.dump(2, ' ', false, ordered_json::error_handler_t::replace) + "\n";
}

std::optional<std::string> NoisyMeasurementsWarning(const BenchmarkConfig& config,
                                                    const BenchmarkReport& report) {
  std::string named;
  for (const MeasurementPasses& measurement : RepeatedMeasurements(config, report)) {
    if (!measurement.succeeded) continue;
    std::vector<double> real_times;
    for (const PassFigures& pass : measurement.figures) real_times.push_back(pass.real_time);
    const double cv = SpreadOf(real_times).cv;
    if (cv <= kNoisyCv) continue;
    if (!named.empty()) named += ", ";
    named += measurement.name + " " + PercentText(cv);
  }
  if (named.empty()) return std::nullopt;
  return "Noisy measurements (cv above " + std::to_string(std::lround(kNoisyCv * 100.0)) +
         "% across " + std::to_string(report.passes.size()) + " passes): " + named;
}

}  // namespace tarnwick
