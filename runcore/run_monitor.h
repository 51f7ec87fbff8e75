// Watches the system around a run: reads its state before the first
// measurement, samples clocks and temperatures after every measurement and at
// the end, and logs a WARN line when the clocks were not pinned or the chip
// throttled. Everything it reads happens between measurements, never inside a
// timed window, so sampling cannot change a figure. The power sensors, where
// the board has any, are read between the frames of a measurement that runs
// with the observer of SamplePower, and their means recorded with the
// measurement's sample.
#pragma once

#include <string>

#include "runcore/power_sampling.h"
#include "runcore/progress_observer.h"
#include "runcore/run_context.h"
#include "system/power_sensors.h"
#include "system/system_state.h"

namespace tarnwick {

class RunMonitor {
 public:
  // Reads through RKBENCH_SYSTEM_ROOT when set, else the real root.
  explicit RunMonitor(RunContext* context);

  void Start();
  // Frame progress for `display` that also reads the power sensors for the
  // measurement that AfterMeasurement ends next.
  PowerSampling SamplePower(ProgressObserver& display);
  void AfterMeasurement(const std::string& name);
  void Finish();
  // Logs a WARN line and keeps its text for the result file.
  void Warn(const std::string& text);

 private:
  boardstate::NamedWatts MeanPower() const;

  boardstate::SystemReader reader_;
  boardstate::PowerSensors power_sensors_;
  boardstate::PowerTally power_tally_;
  RunContext* context_;
};

}  // namespace tarnwick
