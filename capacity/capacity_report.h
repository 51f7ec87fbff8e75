// What one run of rk3576-bench-capacity found: the rows it measured, the
// answer it drew from them, and the state of the system around the run. The
// report writers only read it.
#pragma once

#include <string>
#include <vector>

#include "capacity/capacity_options.h"
#include "capacity/harness/harness.h"
#include "capacity/soak_run.h"
#include "runcore/run_context.h"
#include "runcore/run_record.h"

namespace tarnwick::capacity {

// One configuration of NPU contexts: how many, on which cores.
struct NpuRow {
  int contexts = 1;
  std::string cores;  // "auto", "0", "1", "0+1" or "round-robin"
  Run figures = ConfigurationNotRun();
};

struct CapacityReport {
  CapacityOptions options;       // output_dir absolute
  std::string model_path;        // camera and npu modes
  std::vector<Run> stream_rows;  // in the order the search tried them
  int streams = 0;               // the answer of the stream modes
  bool search_capped = false;    // every N up to --max-streams held
  std::vector<NpuRow> npu_rows;
  SoakRun soak;
  std::string error;  // why the mode could not measure at all (a missing model, ...)
  bool interrupted = false;
  std::vector<std::string> notices;
  RunContext context;
  std::vector<std::string> written_files;
};

// `value` with `digits` decimals, whatever the locale: the figures of every
// capacity text.
std::string FixedDecimals(double value, int digits);

// The workload as a reader names it, e.g. "H.264 1080p30 encode" or
// "camera 1080p30 with yolov8n"; the model name in npu mode.
std::string WorkloadTitle(const CapacityOptions& options);

// The result-file name of a row, e.g. capacity/encode/1080p/h264/streams:4.
std::string StreamRowName(const CapacityOptions& options, int streams);
std::string NpuRowName(const CapacityOptions& options, const NpuRow& row);
// The soak's one entry, e.g. capacity/soak/camera/1080p/yolov8n/streams:2 or
// capacity/soak/npu/yolov8n/contexts:2/cores:round-robin.
std::string SoakEntryName(const CapacityOptions& options, const std::string& cores);

// The options of the soak's workload as its own mode would have them.
CapacityOptions WorkloadOptions(const CapacityOptions& options);

// The NPU row with the most inferences per second among those that ran
// cleanly; null when none did.
const NpuRow* BestNpuRow(const std::vector<NpuRow>& rows);

}  // namespace tarnwick::capacity
