#include "benchmark/benchmark_runner.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "benchmark/internal/benchmark_names.h"
#include "benchmark/internal/catalogue.h"
#include "benchmark/internal/inference_phase.h"
#include "benchmark/internal/phases.h"
#include "benchmark/internal/pooled_rows.h"
#include "benchmark/internal/progress_line.h"
#include "benchmark/internal/report_csv.h"
#include "benchmark/internal/report_json.h"
#include "benchmark/internal/report_markdown.h"
#include "common/interrupt.h"
#include "common/logger.h"
#include "platform/platform_environment.h"
#include "platform/platform_notice.h"
#include "runcore/catalogue.h"
#include "runcore/model_files.h"
#include "runcore/output_directory.h"
#include "runcore/report_output.h"
#include "runcore/report_set.h"
#include "runcore/run_monitor.h"
#include "system/cpu_load.h"
#include "system/system_state.h"

namespace tarnwick {
namespace {

using osmerel::Logger;
using osmerel::LogMessage;

const char* const kTag = "BENCH";

constexpr std::chrono::milliseconds kIdleCheckInterval{1000};

// The reports of a run in `output_dir`, in the order they are renamed into
// place: the Markdown summary, the two CSV files, the result file.
std::vector<std::string> ReportPaths(const std::string& output_dir) {
  return {JoinPath(output_dir, "benchmark_summary.md"),
          JoinPath(output_dir, "video_codec_benchmark.csv"),
          JoinPath(output_dir, "yolov8_inference_benchmark.csv"),
          JoinPath(output_dir, "benchmark_results.json")};
}

// Said before the first measurement: other processes' share of the CPUs shows
// in every figure, and nothing in the figures themselves tells so.
void CheckIdle(const boardstate::CpuLoadSample& sample, RunMonitor* monitor, RunContext* context) {
  context->idle_check = sample.Finish(static_cast<std::int64_t>(getpid()));
  if (!context->idle_check) return;
  context->idle_check_seconds = std::chrono::duration<double>(kIdleCheckInterval).count();
  if (std::optional<std::string> busy = boardstate::BusyBoardWarning(*context->idle_check)) {
    monitor->Warn(*busy);
  }
}

DecodeBenchmarkResult SkippedDecodeRow(const ResolutionProfile& resolution, const char* error) {
  DecodeBenchmarkResult row;
  row.resolution = resolution;
  row.codec = VideoCodecFor("mjpg");
  row.decode_error = error;
  return row;
}

EncodeBenchmarkResult InterruptedEncodeRow(const ResolutionProfile& resolution,
                                           const VideoCodecProfile& codec) {
  EncodeBenchmarkResult row;
  row.resolution = resolution;
  row.codec = codec;
  row.encode_error = osmerel::kInterruptedError;
  return row;
}

InferenceBenchmarkResult InterruptedInferenceRow(const InferenceModelProfile& model) {
  InferenceBenchmarkResult row;
  row.model_name = model.name;
  row.error = osmerel::kInterruptedError;
  return row;
}

// The row keeps its short text; the log line and the result file say what
// the platform answered, which is what a user on a board needs first.
void LogFailureCause(const std::string& measurement, const std::string& error,
                     const std::string& detail) {
  if (detail.empty()) return;
  LogMessage(Logger::kError, kTag, false).stream << measurement << ": " << error << ": " << detail
                                                 << "\n";
}

void AddNotices(int repetitions, BenchmarkReport* report) {
  report->notices.push_back("Video encode benchmark uses internally generated YUV420SP frames.");
  report->notices.push_back(
      "Video decode benchmark uses internally generated MJPG elementary streams and measures MJPG "
      "-> YUV420 "
      "output.");
  report->notices.push_back(
      "Inference benchmark uses 640x640 synthetic NV12 frames and measures full Infer call "
      "latency.");
  if (const char* emulation = rkplatform::EmulationNotice()) report->notices.push_back(emulation);
  if (repetitions > 1) {
    report->notices.push_back("Figures pool " + std::to_string(repetitions) +
                              " repetitions of every measurement, run pass after pass; "
                              "benchmark_results.json holds each pass and its spread.");
  }
}

}  // namespace

// Said before anything is measured: a model that cannot be found otherwise
// shows only as a failed row at the very end of a long run.
void BenchmarkRunner::WarnAboutMissingModels(const std::vector<InferenceModelProfile>& models,
                                             RunMonitor* monitor) const {
  struct stat info;
  if (!config_.model_dir.empty() &&
      (stat(config_.model_dir.c_str(), &info) != 0 || !S_ISDIR(info.st_mode))) {
    monitor->Warn("Model folder does not exist: " + AbsolutePath(config_.model_dir));
  }
  for (const InferenceModelProfile& model : models) {
    if (FindModelFile(config_.model_dir, model.file_name).empty()) {
      monitor->Warn("Model file not found: " +
                    DescribeModelSearch(config_.model_dir, model.file_name));
    }
  }
}

BenchmarkRunner::BenchmarkRunner(BenchmarkConfig config) : config_(std::move(config)) {
  config_.output_dir =
      AbsolutePath(config_.output_dir.empty() ? "benchmark_results" : config_.output_dir);
}

bool BenchmarkRunner::Run(BenchmarkReport* report) {
  if (report == nullptr) {
    last_error_ = "BenchmarkReport pointer is null";
    return false;
  }
  *report = BenchmarkReport();
  if (!rkplatform::CheckPlatformEnvironment(&last_error_)) return false;
  // Spans the preparations below, so that it costs the run less than its
  // second; the program's own use is left out of it.
  const boardstate::CpuLoadSample idle_check(boardstate::SystemRootFromEnvironment(),
                                             boardstate::LaterSystemRootFromEnvironment(),
                                             kIdleCheckInterval);
  if (const char* emulation = rkplatform::EmulationNotice()) {
    LogMessage(Logger::kWarn, kTag, false).stream << "Emulated platform: " << emulation << "\n";
  }
  // Held to the end of the run; a folder that cannot take the reports is
  // found now rather than after every measurement.
  OutputDirectoryLock lock;
  if (!PrepareOutputDirectory(config_.output_dir, &lock, &last_error_)) return false;
  // Under the lock: what a run killed while writing its reports left there.
  const std::string recovered = RecoverReportSet(ReportPaths(config_.output_dir));
  if (!recovered.empty()) LogMessage(Logger::kWarn, kTag, false).stream << recovered << "\n";
  const std::vector<ResolutionProfile> resolutions = SelectResolutions(config_);
  if (resolutions.empty()) {
    last_error_ = "No valid resolutions selected";
    return false;
  }
  const std::vector<InferenceModelProfile> models = SelectModels(config_);
  if (models.empty()) {
    last_error_ = "No valid models selected";
    return false;
  }
  LogMessage(Logger::kInfo, kTag, false).stream << "Benchmark output dir: " << config_.output_dir
                                                << "\n";

  RunMonitor monitor(&report->context);
  monitor.Start();
  WarnAboutMissingModels(models, &monitor);
  CheckIdle(idle_check, &monitor, &report->context);
  const std::unique_ptr<ProgressLine> progress = ProgressLine::ForStandardError();
  const int repetitions = std::max(1, config_.repetitions);
  progress->StartRun(
      static_cast<int>(resolutions.size() * (VideoCodecs().size() + 1) + models.size()) *
      repetitions);
  // Pass after pass rather than each measurement N times in a row, so that
  // drift over the run (heat, other load) spreads over every measurement.
  for (int pass = 0; pass < repetitions; ++pass) {
    if (repetitions > 1) {
      LogMessage(Logger::kInfo, kTag, false).stream << "Pass " << (pass + 1) << " of "
                                                    << repetitions << "\n";
    }
    report->passes.emplace_back();
    RunVideoPhases(resolutions, &monitor, progress.get(), &report->passes.back());
    RunInferencePhases(models, &monitor, progress.get(), &report->passes.back(), &report->context);
  }
  PoolPasses(report);
  progress->Finish();
  monitor.Finish();
  if (std::optional<std::string> mixed = MixedPreprocessWarning(report->inference_results)) {
    monitor.Warn(*mixed);
  }
  if (std::optional<std::string> noisy = NoisyMeasurementsWarning(config_, *report)) {
    monitor.Warn(*noisy);
  }
  AddNotices(repetitions, report);
  if (!WriteReports(report)) return false;
  if (osmerel::InterruptRequested()) {
    last_error_ = osmerel::kInterruptedError;
    return false;
  }
  last_error_.clear();
  return true;
}

void BenchmarkRunner::RunVideoPhases(const std::vector<ResolutionProfile>& resolutions,
                                     RunMonitor* monitor, ProgressLine* progress,
                                     BenchmarkPass* pass) {
  const std::vector<VideoCodecProfile>& codecs = VideoCodecs();
  const std::int64_t frames_per_run =
      static_cast<std::int64_t>(config_.codec_warmup) + config_.codec_frames;
  for (const ResolutionProfile& resolution : resolutions) {
    LogMessage(Logger::kInfo, kTag, false).stream << "[video] start " << resolution.name << " ("
                                                  << resolution.width << "x" << resolution.height
                                                  << ")\n";
    EncodedStream mjpg_stream;
    bool mjpg_encoded = false;
    for (const VideoCodecProfile& codec : codecs) {
      if (osmerel::InterruptRequested()) {
        progress->SkipMeasurement("encode " + resolution.name + " " + codec.name);
        pass->encode_results.push_back(InterruptedEncodeRow(resolution, codec));
        continue;
      }
      LogMessage(Logger::kInfo, kTag, false).stream << "[encode] start " << resolution.name
                                                    << " codec=" << codec.name << "\n";
      progress->StartMeasurement("encode " + resolution.name + " " + codec.name, frames_per_run);
      EncodeBenchmarkResult result;
      EncodedStream stream;
      PowerSampling frames = monitor->SamplePower(*progress);
      RunEncodeBenchmark(config_, resolution, codec, &result, &stream, frames);
      progress->EndMeasurement();
      LogFailureCause(EncodeName(resolution, codec), result.encode_error,
                      result.encode_error_detail);
      monitor->AfterMeasurement(EncodeName(resolution, codec));
      if (codec.name == "mjpg" && result.encode_success) {
        mjpg_stream = std::move(stream);
        mjpg_encoded = true;
      }
      pass->encode_results.push_back(std::move(result));
    }
    DecodeBenchmarkResult decode_row;
    const std::string decode_label = "decode " + resolution.name + " mjpg";
    if (osmerel::InterruptRequested()) {
      progress->SkipMeasurement(decode_label);
      pass->decode_results.push_back(SkippedDecodeRow(resolution, osmerel::kInterruptedError));
      continue;
    }
    if (mjpg_encoded) {
      progress->StartMeasurement(decode_label,
                                 static_cast<std::int64_t>(mjpg_stream.packets.size()));
      PowerSampling frames = monitor->SamplePower(*progress);
      RunDecodeBenchmark(config_, resolution, mjpg_stream, &decode_row, frames);
      progress->EndMeasurement();
    } else {
      progress->SkipMeasurement(decode_label);
      decode_row = SkippedDecodeRow(resolution, "Skipped because MJPG encode benchmark failed");
    }
    LogFailureCause(DecodeName(resolution), decode_row.decode_error,
                    decode_row.decode_error_detail);
    monitor->AfterMeasurement(DecodeName(resolution));
    pass->decode_results.push_back(std::move(decode_row));
  }
}

void BenchmarkRunner::RunInferencePhases(const std::vector<InferenceModelProfile>& models,
                                         RunMonitor* monitor, ProgressLine* progress,
                                         BenchmarkPass* pass, RunContext* context) {
  const std::int64_t frames_per_run =
      static_cast<std::int64_t>(config_.infer_warmup) + config_.infer_frames;
  for (const InferenceModelProfile& model : models) {
    if (osmerel::InterruptRequested()) {
      progress->SkipMeasurement("infer " + model.name);
      pass->inference_results.push_back(InterruptedInferenceRow(model));
      continue;
    }
    LogMessage(Logger::kInfo, kTag, false).stream << "[infer] start " << model.name << "\n";
    progress->StartMeasurement("infer " + model.name, frames_per_run);
    InferenceBenchmarkResult result;
    PowerSampling frames = monitor->SamplePower(*progress);
    RunInferenceBenchmark(config_, model, &result, &context->npu, frames);
    progress->EndMeasurement();
    LogFailureCause(InferName(model.name), result.error, result.error_detail);
    monitor->AfterMeasurement(InferName(model.name));
    pass->inference_results.push_back(std::move(result));
  }
}

bool BenchmarkRunner::WriteReports(BenchmarkReport* report) {
  // Rendered before anything is written, so a failing write never leaves a
  // half-built text behind.
  const std::string markdown = BuildMarkdownReport(config_, *report);
  const std::string video_csv = BuildVideoCsv(*report);
  const std::string inference_csv = BuildInferenceCsv(*report);
  const std::string json = BuildJsonReport(config_, *report);
  const std::vector<std::string> paths = ReportPaths(config_.output_dir);
  report->markdown_path = paths[0];
  report->video_csv_path = paths[1];
  report->inference_csv_path = paths[2];
  report->json_path = paths[3];
  const std::vector<ReportFile> files = {
      {report->markdown_path, markdown, "Failed to write markdown report"},
      {report->video_csv_path, video_csv, "Failed to write video csv report"},
      {report->inference_csv_path, inference_csv, "Failed to write inference csv report"},
      {report->json_path, json, "Failed to write json report"},
  };
  return WriteReportSet(files, &last_error_);
}

}  // namespace tarnwick
