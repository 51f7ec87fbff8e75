#include "runcore/run_monitor.h"

#include <time.h>

#include <optional>

#include "common/logger.h"
#include "platform/platform_libraries.h"
#include "system/clock_verdicts.h"

namespace tarnwick {
namespace {

std::string LocalTimeIso8601() {
  const time_t now = time(nullptr);
  tm local{};
  char text[64];
  if (localtime_r(&now, &local) == nullptr ||
      strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%S%z", &local) == 0) {
    return "";
  }
  // +hhmm as +hh:mm, the form the other result files use.
  std::string date(text);
  if (date.size() > 2) date.insert(date.size() - 2, ":");
  return date;
}

}  // namespace

RunMonitor::RunMonitor(RunContext* context)
    : reader_(boardstate::SystemRootFromEnvironment()),
      power_sensors_(boardstate::SystemRootFromEnvironment()),
      power_tally_(power_sensors_.names().size()),
      context_(context) {}

void RunMonitor::Start() {
  context_->date = LocalTimeIso8601();
  context_->system = reader_.ReadState();
  context_->libraries = rkplatform::PlatformLibraries();
  context_->sample_at_start = reader_.ReadSample();
  if (std::optional<std::string> warning = boardstate::UnpinnedClocksWarning(context_->system)) {
    Warn(*warning);
  }
}

PowerSampling RunMonitor::SamplePower(ProgressObserver& display) {
  return PowerSampling(power_sensors_, &power_tally_, display);
}

void RunMonitor::AfterMeasurement(const std::string& name) {
  context_->samples_after.push_back(
      boardstate::MeasurementSample{name, reader_.ReadSample(), MeanPower()});
  power_tally_.Reset();
}

boardstate::NamedWatts RunMonitor::MeanPower() const {
  boardstate::NamedWatts means;
  bool any = false;
  for (std::size_t i = 0; i < power_sensors_.names().size(); ++i) {
    means.emplace_back(power_sensors_.names()[i], power_tally_.Mean(i));
    any = any || means.back().second.has_value();
  }
  if (!any) means.clear();
  return means;
}

void RunMonitor::Finish() {
  context_->sample_at_end = reader_.ReadSample();
  if (std::optional<std::string> warning =
          boardstate::ThrottlingWarning(context_->system, context_->samples_after)) {
    Warn(*warning);
  }
}

void RunMonitor::Warn(const std::string& text) {
  context_->warnings.push_back(text);
  osmerel::LogMessage(osmerel::Logger::kWarn, "BENCH", false).stream << text << "\n";
}

}  // namespace tarnwick
