#include <algorithm>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "capacity/harness/workloads.h"
#include "capacity/modes.h"
#include "common/interrupt.h"

namespace tarnwick::capacity {
namespace {

constexpr int kMaxContexts = 4;

struct NpuConfiguration {
  int contexts;
  std::string cores;
};

// One context on every mask, then 2..4 contexts with the runtime choosing and
// pinned alternately; one context with either choice is already a row above.
std::vector<NpuConfiguration> Configurations() {
  std::vector<NpuConfiguration> list = {{1, "auto"}, {1, "0"}, {1, "1"}, {1, "0+1"}};
  for (int k = 2; k <= kMaxContexts; ++k) {
    list.push_back({k, "auto"});
    list.push_back({k, "round-robin"});
  }
  return list;
}

rknn_core_mask MaskOf(const std::string& cores, int index) {
  if (cores == "0") return RKNN_NPU_CORE_0;
  if (cores == "1") return RKNN_NPU_CORE_1;
  if (cores == "0+1") return RKNN_NPU_CORE_0_1;
  if (cores == "round-robin") return index % 2 == 0 ? RKNN_NPU_CORE_0 : RKNN_NPU_CORE_1;
  return RKNN_NPU_CORE_AUTO;
}

}  // namespace

std::vector<std::string> CoreChoices(int contexts) {
  std::vector<std::string> choices;
  for (const NpuConfiguration& c : Configurations()) {
    if (c.contexts == std::min(contexts, kMaxContexts)) choices.push_back(c.cores);
  }
  return choices;
}

WorkloadFactory MakeNpuFactory(std::shared_ptr<ModelSource> model, const std::string& cores) {
  return [model = std::move(model), cores](int index) {
    return MakeNpuWorkload(model, MaskOf(cores, index), index);
  };
}

void RunNpuMode(const ModeTools& tools, CapacityReport* report) {
  const CapacityOptions& o = report->options;
  tools.progress->Show("npu " + o.model + ": loading");
  std::shared_ptr<ModelSource> model = LoadModelSource(report->model_path, &report->error);
  if (model == nullptr) return;
  HarnessSettings settings;
  settings.plan = UnpacedPlan(o);
  settings.time_limit = TimeLimitFor(settings.plan);
  std::string last;
  for (const NpuConfiguration& c : Configurations()) {
    if (osmerel::InterruptRequested()) return;
    NpuRow row;
    row.contexts = c.contexts;
    row.cores = c.cores;
    const std::string name = NpuRowName(o, row);
    tools.progress->Show("npu " + o.model + ": " + std::to_string(c.contexts) +
                         " context(s), cores " + c.cores + " measuring" + last);
    row.figures = RunConfiguration(c.contexts, MakeNpuFactory(model, c.cores), settings);
    tools.monitor->AfterMeasurement(name);
    last = " (last: " + std::string(row.figures.success ? "ok" : "failed") + ")";
    report->npu_rows.push_back(std::move(row));
  }
}

}  // namespace tarnwick::capacity
