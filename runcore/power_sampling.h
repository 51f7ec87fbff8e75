// Reads the board's power sensors while a measurement's measured frames run,
// for the mean power beside its figures. Readings are taken between frames,
// after a frame's timed call, and at most once per interval: a few small
// sysfs reads every 100 ms or so cost a window nothing that shows, and
// nothing is read inside a timed call or during warm-up.
#pragma once

#include <chrono>
#include <optional>

#include "runcore/progress_observer.h"
#include "system/power_sensors.h"

namespace tarnwick {

class PowerSampling : public ProgressObserver {
 public:
  using Clock = std::chrono::steady_clock;
  static constexpr Clock::duration kInterval = std::chrono::milliseconds(100);

  // Adds each reading to `tally` and passes the progress on to `display`.
  PowerSampling(const boardstate::PowerSensors& sensors, boardstate::PowerTally* tally,
                ProgressObserver& display, Clock::duration interval = kInterval);

  void MeasuringStarts() override;
  void FrameDone() override;
  void Refresh() override { display_.Refresh(); }

 private:
  const boardstate::PowerSensors& sensors_;
  boardstate::PowerTally* tally_;
  ProgressObserver& display_;
  const Clock::duration interval_;
  bool measuring_ = false;
  std::optional<Clock::time_point> last_read_;
};

}  // namespace tarnwick
