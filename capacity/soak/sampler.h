// What a soak reads of the board at each interval: the clocks and
// temperatures, the program's resident memory, the free contiguous memory,
// and the power sensors, whose readings are averaged over the interval. Only
// the harness's own thread calls it, never inside a timed call.
#pragma once

#include <string>
#include <vector>

#include "capacity/soak_run.h"
#include "system/power_sensors.h"
#include "system/system_state.h"

namespace tarnwick::capacity {

class SoakSampler {
 public:
  // Reads through `root` (the system root: a fixture tree in tests).
  explicit SoakSampler(const std::string& root);

  boardstate::StateSample ReadClocks() const;
  std::vector<std::string> PowerSensorNames() const;
  // One power reading into the current interval's figures.
  void SamplePower();
  // The interval's readings; starts the next interval's power figures.
  void Fill(SoakInterval* interval);

 private:
  boardstate::SystemReader reader_;
  boardstate::PowerSensors power_;
  boardstate::PowerTally tally_;
};

}  // namespace tarnwick::capacity
