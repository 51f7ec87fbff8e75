#include "capacity/soak_sampler.h"

#include "system/process_memory.h"

namespace tarnwick::capacity {

SoakSampler::SoakSampler(const std::string& root) : reader_(root) {}

boardstate::StateSample SoakSampler::ReadClocks() const { return reader_.ReadSample(); }

std::vector<std::string> SoakSampler::PowerSensorNames() const { return {}; }

void SoakSampler::SamplePower() {}

void SoakSampler::Fill(SoakInterval* interval) {
  interval->clocks = reader_.ReadSample();
  interval->rss_kb = boardstate::OwnResidentKb();
  interval->cma_free_kb = reader_.ReadMemory().cma_free_kb;
}

}  // namespace tarnwick::capacity
