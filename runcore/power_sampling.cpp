#include "runcore/power_sampling.h"

namespace tarnwick {

PowerSampling::PowerSampling(const boardstate::PowerSensors& sensors, boardstate::PowerTally* tally,
                             ProgressObserver& display, Clock::duration interval)
    : sensors_(sensors), tally_(tally), display_(display), interval_(interval) {}

void PowerSampling::MeasuringStarts() {
  display_.MeasuringStarts();
  measuring_ = true;
  last_read_.reset();
}

void PowerSampling::FrameDone() {
  display_.FrameDone();
  if (!measuring_ || sensors_.empty()) return;
  // The first measured frame is always read, so that a short measurement
  // has a figure too.
  const Clock::time_point now = Clock::now();
  if (last_read_ && now - *last_read_ < interval_) return;
  tally_->Add(sensors_.ReadWatts());
  last_read_ = now;
}

}  // namespace tarnwick
