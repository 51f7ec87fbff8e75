#include "capacity/soak/sampler.h"

#include "system/process_memory.h"

namespace tarnwick::capacity {

SoakSampler::SoakSampler(const std::string& root)
    : reader_(root), power_(root), tally_(power_.names().size()) {}

boardstate::StateSample SoakSampler::ReadClocks() const { return reader_.ReadSample(); }

std::vector<std::string> SoakSampler::PowerSensorNames() const { return power_.names(); }

void SoakSampler::SamplePower() {
  if (!power_.empty()) tally_.Add(power_.ReadWatts());
}

void SoakSampler::Fill(SoakInterval* interval) {
  interval->clocks = reader_.ReadSample();
  interval->rss_kb = boardstate::OwnResidentKb();
  interval->cma_free_kb = reader_.ReadMemory().cma_free_kb;
  // The interval's last reading, so that its end counts as much as its start.
  SamplePower();
  interval->power.clear();
  for (std::size_t channel = 0; channel < power_.names().size(); ++channel) {
    interval->power.push_back({tally_.Mean(channel), tally_.Peak(channel)});
  }
  tally_.Reset();
}

}  // namespace tarnwick::capacity
