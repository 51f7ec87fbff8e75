// What every program that measures does around its measurements, alike in
// each: the platform's check, a WARN that the platform is emulated, the output
// folder prepared and locked to the end of the run, what a run killed while
// writing its reports left there put back in order, an optional check that the
// board is idle, and the monitor of the board's state.
#pragma once

#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include "runcore/output_directory.h"
#include "runcore/run_context.h"
#include "runcore/run_monitor.h"
#include "system/cpu_load.h"

namespace tarnwick {

class ProgramRun {
 public:
  // `tag` names the program in its log lines; `context` outlives the run.
  ProgramRun(const char* tag, RunContext* context);

  // Everything before the first measurement that can refuse the run; false
  // with `error` set when something does. With `check_idle`, the idle check
  // starts here and spans the program's own preparations up to StartMonitor.
  bool Open(const std::string& output_dir, const std::vector<std::string>& report_paths,
            bool check_idle, std::string* error);

  void StartMonitor() { monitor_.Start(); }
  RunMonitor& monitor() { return monitor_; }

  // Finishes the idle check Open started, waiting out what is left of its
  // interval; a WARN when other processes kept the CPUs busy.
  void CheckIdle();

 private:
  const char* tag_;
  RunContext* context_;
  OutputDirectoryLock lock_;
  RunMonitor monitor_;
  std::unique_ptr<boardstate::CpuLoadSample> idle_check_;
};

// Long enough for the kernel's tick counts to say something, short enough
// that a run does not feel it: it spans the preparations.
constexpr std::chrono::milliseconds kIdleCheckInterval{1000};

}  // namespace tarnwick
