#include "benchmark/internal/report_json.h"

#include <cstdint>
#include <utility>

#include <nlohmann/json.hpp>

#include "benchmark/internal/benchmark_names.h"
#include "runcore/result_file.h"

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

ordered_json EncodeEntry(const EncodeBenchmarkResult& row, const BenchmarkConfig& config,
                         std::size_t index, const RunContext& context) {
  const std::int64_t frames = row.encode_success ? config.codec_frames : 0;
  ordered_json json = ResultEntryJson(
      {EncodeName(row.resolution, row.codec), row.encode_success, row.encode_error, frames,
       row.encode_avg_ms, row.encode_cpu_ms, row.encode_fps, 1, row.encode_error_detail},
      index, context);
  json["p95_ms"] = row.encode_p95_ms;
  json["encoded_bytes"] = row.encoded_bytes;
  json["bitrate_bps"] = BitrateForCodec(row.resolution, row.codec.name);
  return json;
}

ordered_json DecodeEntry(const DecodeBenchmarkResult& row, std::size_t index,
                         const RunContext& context) {
  ordered_json json = ResultEntryJson(
      {DecodeName(row.resolution), row.decode_success, row.decode_error, row.decoded_frames,
       row.decode_avg_ms, row.decode_cpu_ms, row.decode_fps, 1, row.decode_error_detail},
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
                        std::size_t index, const RunContext& context) {
  const std::int64_t frames = row.success ? config.infer_frames : 0;
  ordered_json json =
      ResultEntryJson({InferName(row.model_name), row.success, row.error, frames, row.infer_avg_ms,
                       row.infer_cpu_ms, row.infer_fps, 1, row.error_detail},
                      index, context);
  json["p95_ms"] = row.infer_p95_ms;
  json["preprocess_avg_ms"] = row.preprocess_avg_ms;
  json["npu_avg_ms"] = row.npu_avg_ms;
  json["preprocess_rga_frames"] = row.rga_preprocessed_frames;
  json["preprocess_cpu_frames"] = row.cpu_preprocessed_frames;
  json["model_path"] = row.model_path;
  return json;
}

// The rows in the order of the CSV files: encodes, decodes, then inferences.
ordered_json BenchmarksJson(const BenchmarkConfig& config, const BenchmarkReport& report) {
  ordered_json list = ordered_json::array();
  for (const EncodeBenchmarkResult& row : report.encode_results) {
    list.push_back(EncodeEntry(row, config, list.size(), report.context));
  }
  for (const DecodeBenchmarkResult& row : report.decode_results) {
    list.push_back(DecodeEntry(row, list.size(), report.context));
  }
  for (const InferenceBenchmarkResult& row : report.inference_results) {
    list.push_back(InferEntry(row, config, list.size(), report.context));
  }
  return list;
}

}  // namespace

std::string BuildJsonReport(const BenchmarkConfig& config, const BenchmarkReport& report) {
  const ordered_json json = {{"context", ContextJson(config, report)},
                             {"benchmarks", BenchmarksJson(config, report)}};
  // Names read from the system may hold bytes that are not UTF-8; they are
  // replaced rather than allowed to stop the file from being written.
  return json.dump(2, ' ', false, ordered_json::error_handler_t::replace) + "\n";
}

}  // namespace tarnwick
