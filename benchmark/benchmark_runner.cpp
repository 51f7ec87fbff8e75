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
#include "runcore/program_run.h"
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

// The reports of a run in `output_dir`, in the order they are renamed into
// place: the Markdown summary, the two CSV files, the result file.
std::vector<std::string> ReportPaths(const std::string& output_dir) {
  return {JoinPath(output_dir, "benchmark_summary.md"),
          JoinPath(output_dir, "video_codec_benchmark.csv"),
          JoinPath(output_dir, "yolov8_inference_benchmark.csv"),
          JoinPath(output_dir, "benchmark_results.json")};
}

Run SkippedDecodeRun(const ResolutionProfile& resolution, const char* error) {
  Run run = EmptyDecodeRun(resolution);
  run.error = error;
  return run;
}

Run InterruptedEncodeRun(const ResolutionProfile& resolution, const VideoCodecProfile& codec) {
  Run run = EmptyEncodeRun(resolution, codec);
  run.error = osmerel::kInterruptedError;
  return run;
}

Run InterruptedInferenceRun(const InferenceModelProfile& model) {
  Run run = EmptyInferenceRun(model);
  run.error = osmerel::kInterruptedError;
  return run;
}

// The row keeps its short text; the log line and the result file say what
// the platform answered, which is what a user on a board needs first.
void LogFailureCause(const Run& run) {
  const std::string detail = run.ErrorDetail();
  if (detail.empty()) return;
  LogMessage(Logger::kError, kTag, false).stream << run.name << ": " << run.error << ": " << detail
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
  ProgramRun program(kTag, &report->context);
  if (!program.Open(config_.output_dir, ReportPaths(config_.output_dir), true, &last_error_)) {
    return false;
  }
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

  RunMonitor& monitor = program.monitor();
  program.StartMonitor();
  WarnAboutMissingModels(models, &monitor);
  program.CheckIdle();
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
    for (tarnwick::Run& run : report->passes.back().runs)
      run.pass = RunPass{pass, repetitions, false};
  }
  PoolPasses(report);
  progress->Finish();
  monitor.Finish();
  if (std::optional<std::string> mixed = MixedPreprocessWarning(report->rows)) {
    monitor.Warn(*mixed);
  }
  if (std::optional<std::string> noisy = NoisyMeasurementsWarning(*report)) {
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
        pass->runs.push_back(InterruptedEncodeRun(resolution, codec));
        continue;
      }
      LogMessage(Logger::kInfo, kTag, false).stream << "[encode] start " << resolution.name
                                                    << " codec=" << codec.name << "\n";
      progress->StartMeasurement("encode " + resolution.name + " " + codec.name, frames_per_run);
      tarnwick::Run result;
      EncodedStream stream;
      PowerSampling frames = monitor->SamplePower(*progress);
      RunEncodeBenchmark(config_, resolution, codec, &result, &stream, frames);
      progress->EndMeasurement();
      LogFailureCause(result);
      monitor->AfterMeasurement(result.name);
      if (codec.name == "mjpg" && result.success) {
        mjpg_stream = std::move(stream);
        mjpg_encoded = true;
      }
      pass->runs.push_back(std::move(result));
    }
    tarnwick::Run decode_row;
    const std::string decode_label = "decode " + resolution.name + " mjpg";
    if (osmerel::InterruptRequested()) {
      progress->SkipMeasurement(decode_label);
      pass->runs.push_back(SkippedDecodeRun(resolution, osmerel::kInterruptedError));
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
      decode_row = SkippedDecodeRun(resolution, "Skipped because MJPG encode benchmark failed");
    }
    LogFailureCause(decode_row);
    monitor->AfterMeasurement(decode_row.name);
    pass->runs.push_back(std::move(decode_row));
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
      pass->runs.push_back(InterruptedInferenceRun(model));
      continue;
    }
    LogMessage(Logger::kInfo, kTag, false).stream << "[infer] start " << model.name << "\n";
    progress->StartMeasurement("infer " + model.name, frames_per_run);
    tarnwick::Run result;
    PowerSampling frames = monitor->SamplePower(*progress);
    RunInferenceBenchmark(config_, model, &result, &context->npu, frames);
    progress->EndMeasurement();
    LogFailureCause(result);
    monitor->AfterMeasurement(result.name);
    pass->runs.push_back(std::move(result));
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
