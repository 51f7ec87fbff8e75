#include "runcore/program_run.h"

#include <unistd.h>

#include <cstdint>
#include <optional>

#include "common/logger.h"
#include "platform/platform_environment.h"
#include "platform/platform_notice.h"
#include "runcore/report_set.h"

namespace tarnwick {

using osmerel::Logger;
using osmerel::LogMessage;

ProgramRun::ProgramRun(const char* tag, RunContext* context)
    : tag_(tag), context_(context), monitor_(context) {}

bool ProgramRun::Open(const std::string& output_dir, const std::vector<std::string>& report_paths,
                      bool check_idle, std::string* error) {
  if (!rkplatform::CheckPlatformEnvironment(error)) return false;
  if (check_idle) {
    idle_check_ = std::make_unique<boardstate::CpuLoadSample>(
        boardstate::SystemRootFromEnvironment(), boardstate::LaterSystemRootFromEnvironment(),
        kIdleCheckInterval);
  }
  if (const char* emulation = rkplatform::EmulationNotice()) {
    LogMessage(Logger::kWarn, tag_, false).stream << "Emulated platform: " << emulation << "\n";
  }
  // A folder that cannot take the reports is found now rather than after
  // every measurement.
  if (!PrepareOutputDirectory(output_dir, &lock_, error)) return false;
  // Under the lock: what a run killed while writing its reports left there.
  const std::string recovered = RecoverReportSet(report_paths);
  if (!recovered.empty()) LogMessage(Logger::kWarn, tag_, false).stream << recovered << "\n";
  return true;
}

// Other processes' share of the CPUs shows in every figure, and nothing in
// the figures themselves tells so.
void ProgramRun::CheckIdle() {
  if (!idle_check_) return;
  context_->idle_check = idle_check_->Finish(static_cast<std::int64_t>(getpid()));
  idle_check_.reset();
  if (!context_->idle_check) return;
  context_->idle_check_seconds = std::chrono::duration<double>(kIdleCheckInterval).count();
  if (std::optional<std::string> busy = boardstate::BusyBoardWarning(*context_->idle_check)) {
    monitor_.Warn(*busy);
  }
}

}  // namespace tarnwick
