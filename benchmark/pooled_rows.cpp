#include "benchmark/internal/pooled_rows.h"

#include <algorithm>
#include <cstdint>
#include <functional>
#include <optional>

#include "benchmark/internal/phases.h"
#include "runcore/statistics.h"

namespace tarnwick {
namespace {

template <typename Row>
std::vector<std::uint64_t> AllSamples(const std::vector<Row>& passes) {
  std::vector<std::uint64_t> all;
  for (const Row& row : passes) all.insert(all.end(), row.samples_us.begin(), row.samples_us.end());
  return all;
}

// Frames over the measured time of every pass, each pass's time given back
// by its own frames and rate; a pass without a rate adds no time.
template <typename Row>
double PooledRate(const std::vector<Row>& passes, std::function<double(const Row&)> fps) {
  double frames = 0.0;
  double seconds = 0.0;
  for (const Row& row : passes) {
    const double count = static_cast<double>(row.samples_us.size());
    if (fps(row) <= 0.0 || count == 0.0) continue;
    frames += count;
    seconds += count / fps(row);
  }
  return seconds > 0.0 ? frames / seconds : 0.0;
}

// The mean over all frames of a figure each pass gives per frame.
template <typename Row>
double PooledPerFrame(const std::vector<Row>& passes, std::function<double(const Row&)> figure) {
  double total = 0.0;
  double frames = 0.0;
  for (const Row& row : passes) {
    const double count = static_cast<double>(row.samples_us.size());
    total += figure(row) * count;
    frames += count;
  }
  return frames > 0.0 ? total / frames : 0.0;
}

// The row itself where pooling has nothing to do: no pass, one pass, or a
// pass that failed (a row failed in any pass is failed, with that pass's error).
template <typename Row>
std::optional<Row> SettledWithoutPooling(const std::vector<Row>& passes, bool Row::*success) {
  if (passes.empty()) return Row();
  if (passes.size() == 1) return passes.front();
  const auto failed =
      std::find_if(passes.begin(), passes.end(), [&](const Row& row) { return !(row.*success); });
  if (failed != passes.end()) return *failed;
  return std::nullopt;
}

}  // namespace

EncodeBenchmarkResult PoolEncodeRows(const std::vector<EncodeBenchmarkResult>& passes) {
  if (auto settled = SettledWithoutPooling(passes, &EncodeBenchmarkResult::encode_success))
    return *settled;
  EncodeBenchmarkResult row = passes.front();
  row.samples_us = AllSamples(passes);
  row.encode_avg_ms = MeanLatencyMs(row.samples_us);
  row.encode_p95_ms = PercentileMs(row.samples_us, 0.95);
  row.encode_fps = PooledRate<EncodeBenchmarkResult>(
      passes, [](const EncodeBenchmarkResult& r) { return r.encode_fps; });
  row.encode_cpu_ms = PooledPerFrame<EncodeBenchmarkResult>(
      passes, [](const EncodeBenchmarkResult& r) { return r.encode_cpu_ms; });
  row.encoded_bytes = 0;
  for (const EncodeBenchmarkResult& pass : passes) row.encoded_bytes += pass.encoded_bytes;
  return row;
}

DecodeBenchmarkResult PoolDecodeRows(const std::vector<DecodeBenchmarkResult>& passes) {
  if (auto settled = SettledWithoutPooling(passes, &DecodeBenchmarkResult::decode_success))
    return *settled;
  DecodeBenchmarkResult row = passes.front();
  row.samples_us = AllSamples(passes);
  row.decoded_frames = 0;
  row.expected_decoded_frames = 0;
  for (const DecodeBenchmarkResult& pass : passes) {
    row.decoded_frames += pass.decoded_frames;
    row.expected_decoded_frames += pass.expected_decoded_frames;
  }
  row.decode_partial = row.decoded_frames != row.expected_decoded_frames;
  row.decode_error = row.decode_partial
                         ? PartialDecodeMessage(row.expected_decoded_frames, row.decoded_frames)
                         : "";
  row.decode_avg_ms = MeanLatencyMs(row.samples_us);
  row.decode_p95_ms = PercentileMs(row.samples_us, 0.95);
  // A decode's rate is its frames over its summed latencies, pass or pool.
  row.decode_fps = LatencySumRate(row.samples_us);
  row.decode_cpu_ms = PooledPerFrame<DecodeBenchmarkResult>(
      passes, [](const DecodeBenchmarkResult& r) { return r.decode_cpu_ms; });
  return row;
}

InferenceBenchmarkResult PoolInferenceRows(const std::vector<InferenceBenchmarkResult>& passes) {
  if (auto settled = SettledWithoutPooling(passes, &InferenceBenchmarkResult::success))
    return *settled;
  using Row = InferenceBenchmarkResult;
  Row row = passes.front();
  row.samples_us = AllSamples(passes);
  row.infer_avg_ms = MeanLatencyMs(row.samples_us);
  row.infer_p95_ms = PercentileMs(row.samples_us, 0.95);
  row.infer_fps = PooledRate<Row>(passes, [](const Row& r) { return r.infer_fps; });
  row.preprocess_avg_ms =
      PooledPerFrame<Row>(passes, [](const Row& r) { return r.preprocess_avg_ms; });
  row.npu_avg_ms = PooledPerFrame<Row>(passes, [](const Row& r) { return r.npu_avg_ms; });
  row.npu_run_avg_ms = PooledPerFrame<Row>(passes, [](const Row& r) { return r.npu_run_avg_ms; });
  row.infer_cpu_ms = PooledPerFrame<Row>(passes, [](const Row& r) { return r.infer_cpu_ms; });
  row.rga_preprocessed_frames = 0;
  row.cpu_preprocessed_frames = 0;
  for (const Row& pass : passes) {
    row.rga_preprocessed_frames += pass.rga_preprocessed_frames;
    row.cpu_preprocessed_frames += pass.cpu_preprocessed_frames;
  }
  return row;
}

namespace {

// Row `index` of every pass, through `rows` (one of BenchmarkPass's lists).
template <typename Row>
std::vector<Row> RowOfEveryPass(const std::vector<BenchmarkPass>& passes, std::size_t index,
                                std::vector<Row> BenchmarkPass::*rows) {
  std::vector<Row> column;
  for (const BenchmarkPass& pass : passes) {
    if (index < (pass.*rows).size()) column.push_back((pass.*rows)[index]);
  }
  return column;
}

}  // namespace

void PoolPasses(BenchmarkReport* report) {
  report->encode_results.clear();
  report->decode_results.clear();
  report->inference_results.clear();
  if (report->passes.empty()) return;
  const BenchmarkPass& first = report->passes.front();
  for (std::size_t i = 0; i < first.encode_results.size(); ++i) {
    report->encode_results.push_back(
        PoolEncodeRows(RowOfEveryPass(report->passes, i, &BenchmarkPass::encode_results)));
  }
  for (std::size_t i = 0; i < first.decode_results.size(); ++i) {
    report->decode_results.push_back(
        PoolDecodeRows(RowOfEveryPass(report->passes, i, &BenchmarkPass::decode_results)));
  }
  for (std::size_t i = 0; i < first.inference_results.size(); ++i) {
    report->inference_results.push_back(
        PoolInferenceRows(RowOfEveryPass(report->passes, i, &BenchmarkPass::inference_results)));
  }
}

}  // namespace tarnwick
