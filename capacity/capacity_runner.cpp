/*
 * Takes one set of options through a whole run: open the output, start the monitor, run the soak,
 * NPU or stream mode, add the notices, and write three reports. The report object is the shared
 * state, filled step by step and read by the writers at the end. A mode that cannot measure leaves
 * its reason in the report's error and the reports are still written; only a refused start, a
 * failed write or an interrupt makes the run return false.
 */
#include "capacity/capacity_runner.h"

#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "capacity/modes.h"
#include "capacity/report_texts.h"
#include "capacity/soak/mode.h"
#include "common/interrupt.h"
#include "common/logger.h"
#include "detector/yolov8_engine.h"
#include "platform/platform_notice.h"
#include "runcore/catalogue.h"
#include "runcore/model_files.h"
#include "runcore/program_run.h"
#include "runcore/report_output.h"
#include "runcore/report_set.h"
#include "runcore/run_monitor.h"
#include "runcore/status_line.h"

namespace tarnwick::capacity {
namespace {

using osmerel::Logger;
using osmerel::LogMessage;

const char* const kTag = "CAPACITY";

// An unknown model name gives an empty path, which Run treats like a missing file.
std::string ModelPathFor(const CapacityOptions& options) {
  const std::optional<InferenceModelProfile> model = FindModel(options.model);
  return model ? FindModelFile(options.model_dir, model->file_name) : "";
}

void AddNotices(const CapacityOptions& options, CapacityReport* report) {
  // For a soak this is the mode it loads the board with, so a soak of NPU contexts gets the NPU
  // text and one of streams gets the stream text.
  const Mode workload = WorkloadOptions(options).mode;
  if (options.mode == Mode::kSoak && !report->soak.cores_choice.empty()) {
    report->notices.push_back("NPU " + report->soak.cores_choice + ".");
  }
  if (workload == Mode::kNpu) {
    report->notices.push_back(
        "NPU contexts run the full detector call on one synthetic 640x640 NV12 picture each.");
  } else {
    report->notices.push_back(
        "Streams are fed with internally generated pictures (encode) or the program's own "
        "streams encoded once before measuring (decode, camera), looped.");
  }
  if (const char* emulation = rkplatform::EmulationNotice()) report->notices.push_back(emulation);
}

// The reports of a run, in the order they are renamed into place.
std::vector<std::string> ReportPaths(const CapacityOptions& options) {
  const std::string mode = ModeName(options.mode);
  // WriteReports picks these paths by position, so the order here and the indices there must
  // change together.
  return {JoinPath(options.output_dir, "capacity_" + mode + "_summary.md"),
          JoinPath(options.output_dir, "capacity_" + mode + ".csv"),
          // Named per mode like the others: benchmark_results.json is the main
          // program's, and a folder may hold its run and one of each mode beside it.
          JoinPath(options.output_dir, "capacity_" + mode + ".json")};
}

// The runtime and driver versions are known only to a loaded model.
void RecordNpuVersions(const std::string& model_path, RunContext* context) {
  // Stream modes without a model leave the path empty and skip the load. The engine is local, so
  // it is destroyed before the mode starts measuring.
  if (model_path.empty()) return;
  osmerel::Yolov8Engine engine;
  if (engine.LoadModel(model_path)) engine.QuerySdkVersion(&context->npu);
}

}  // namespace

CapacityRunner::CapacityRunner(CapacityOptions options) : options_(std::move(options)) {
  // Resolved once here, so the paths opened at the start, those written at the end and the folder
  // named in the report agree.
  options_.output_dir = AbsolutePath(options_.output_dir);
}

bool CapacityRunner::Run(CapacityReport* report) {
  *report = CapacityReport();
  report->options = options_;
  ProgramRun program(kTag, &report->context);
  // Nothing has been measured yet at this point, so a refusal ends the run without reports.
  if (!program.Open(options_.output_dir, ReportPaths(options_), false, &last_error_)) return false;

  const Mode workload = WorkloadOptions(options_).mode;
  const bool needs_model = workload == Mode::kCamera || workload == Mode::kNpu;
  if (needs_model) {
    report->model_path = ModelPathFor(options_);
    // Recorded rather than returned: the mode below is skipped, but the reports are still written
    // and state the reason.
    if (report->model_path.empty()) report->error = "Model file not found for " + options_.model;
  }
  RunMonitor& monitor = program.monitor();
  program.StartMonitor();
  RecordNpuVersions(report->model_path, &report->context);
  {
    StatusLine progress(StatusLine::StandardErrorIsTerminal(), StatusLine::WriteToStandardError);
    const ModeTools tools{&monitor, &progress};
    const ResolutionProfile resolution =
        FindResolution(options_.resolution).value_or(ResolutionProfile{});
    if (report->error.empty()) {
      if (options_.mode == Mode::kSoak) {
        RunSoakMode(resolution, tools, report);
      } else if (options_.mode == Mode::kNpu) {
        RunNpuMode(tools, report);
      } else {
        RunStreamMode(resolution, tools, report);
      }
    }
  }
  monitor.Finish();
  // Read before the reports are built, so that they can show a run that was cut short.
  report->interrupted = osmerel::InterruptRequested();
  // Must follow the mode, because the notice on NPU cores reads the choice stored in the soak's
  // result.
  AddNotices(options_, report);
  if (!report->error.empty()) {
    LogMessage(Logger::kError, kTag, true).stream << report->error << "\n";
  }
  // A failed write takes precedence over an interrupt: its message stays in last_error_.
  if (!WriteReports(report)) return false;
  if (report->interrupted) {
    last_error_ = osmerel::kInterruptedError;
    return false;
  }
  last_error_.clear();
  return true;
}

bool CapacityRunner::WriteReports(CapacityReport* report) {
  const std::vector<std::string> paths = ReportPaths(options_);
  const std::string& summary = paths[0];
  const std::string& csv = paths[1];
  const std::string& json = paths[2];
  // All three texts are built before the first file is written, and before written_files is
  // filled, so no report can list the files of its own run.
  const std::vector<ReportFile> files = {
      {summary, BuildSummaryMarkdown(*report), "Failed to write Markdown summary: " + summary},
      {csv, BuildCapacityCsv(*report), "Failed to write CSV: " + csv},
      {json, BuildCapacityJson(*report), "Failed to write result file: " + json}};
  if (!WriteReportSet(files, &last_error_)) return false;
  report->written_files = {summary, csv, json};
  return true;
}

}  // namespace tarnwick::capacity
