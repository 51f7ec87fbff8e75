#include "runcore/result_file.h"

#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <optional>
#include <utility>

#include <nlohmann/json.hpp>

#include "platform/platform_name.h"
#include "runcore/program_path.h"
#include "runcore/statistics.h"

namespace tarnwick {
namespace {

using nlohmann::ordered_json;

template <typename T>
ordered_json Optional(const std::optional<T>& value) {
  return value ? ordered_json(*value) : ordered_json(nullptr);
}

ordered_json NamedReadings(
    const std::vector<std::pair<std::string, std::optional<std::int64_t>>>& readings) {
  ordered_json object = ordered_json::object();
  for (const auto& [name, value] : readings) object[name] = Optional(value);
  return object;
}

ordered_json CpufreqJson(const std::vector<boardstate::CpuFreqPolicy>& policies) {
  ordered_json list = ordered_json::array();
  for (const boardstate::CpuFreqPolicy& p : policies) {
    list.push_back({{"policy", p.name},
                    {"cpus", p.cpus},
                    {"governor", Optional(p.governor)},
                    {"cur_khz", Optional(p.cur_khz)},
                    {"min_khz", Optional(p.min_khz)},
                    {"max_khz", Optional(p.max_khz)},
                    {"hw_max_khz", Optional(p.hw_max_khz)}});
  }
  return list;
}

ordered_json DevfreqJson(const std::vector<boardstate::DevfreqDevice>& devices) {
  ordered_json list = ordered_json::array();
  for (const boardstate::DevfreqDevice& d : devices) {
    list.push_back({{"name", d.name},
                    {"governor", Optional(d.governor)},
                    {"cur_hz", Optional(d.cur_hz)},
                    {"min_hz", Optional(d.min_hz)},
                    {"max_hz", Optional(d.max_hz)},
                    {"hw_max_hz", Optional(d.hw_max_hz)}});
  }
  return list;
}

ordered_json ThermalJson(const std::vector<boardstate::ThermalZone>& zones) {
  ordered_json list = ordered_json::array();
  for (const boardstate::ThermalZone& z : zones) {
    list.push_back({{"zone", z.name},
                    {"type", Optional(z.type)},
                    {"temp_mc", Optional(z.temp_mc)},
                    {"passive_trip_mc", Optional(z.passive_trip_mc)}});
  }
  return list;
}

ordered_json LibrariesJson(const RunContext& context) {
  ordered_json list = ordered_json::array();
  for (const rkplatform::LibraryInfo& library : context.libraries) {
    list.push_back({{"name", library.name},
                    {"version", library.version},
                    {"path", library.path},
                    {"build_id", library.build_id},
                    {"emulation", library.emulation}});
  }
  return list;
}

ordered_json SystemJson(const RunContext& context) {
  const boardstate::SystemState& system = context.system;
  return {{"board_model", Optional(system.board_model)},
          {"compatible", system.compatible},
          {"kernel", Optional(system.kernel)},
          {"os", Optional(system.os)},
          {"cpufreq", CpufreqJson(system.cpufreq)},
          {"devfreq", DevfreqJson(system.devfreq)},
          {"thermal", ThermalJson(system.thermal)},
          {"memory",
           {{"total_kb", Optional(system.memory.total_kb)},
            {"available_kb", Optional(system.memory.available_kb)}}},
          {"libraries", LibrariesJson(context)},
          {"npu", {{"runtime", context.npu.runtime}, {"driver", context.npu.driver}}}};
}

ordered_json IdleCheckJson(const RunContext& context) {
  const boardstate::CpuLoad& load = *context.idle_check;
  ordered_json busiest = nullptr;
  if (!load.busiest_comm.empty()) {
    busiest = {{"pid", load.busiest_pid},
               {"name", load.busiest_comm},
               {"cpu_percent", load.busiest_percent}};
  }
  return {{"seconds", context.idle_check_seconds},
          {"other_cpu_percent", load.others_percent},
          {"busiest", std::move(busiest)}};
}

std::string HostName() {
  char name[256] = {};
  return gethostname(name, sizeof name - 1) == 0 ? std::string(name) : "";
}

// Google Benchmark's meaning: some CPU may change its clock under load.
bool CpuScalingEnabled(const boardstate::SystemState& system) {
  return std::any_of(system.cpufreq.begin(), system.cpufreq.end(),
                     [](const boardstate::CpuFreqPolicy& p) {
                       return p.governor && *p.governor != "performance";
                     });
}

// The fastest CPU's top clock, as the readers of these files expect one figure.
std::int64_t MhzPerCpu(const boardstate::SystemState& system) {
  std::int64_t khz = 0;
  for (const boardstate::CpuFreqPolicy& p : system.cpufreq) {
    khz = std::max(khz, p.hw_max_khz.value_or(p.max_khz.value_or(0)));
  }
  return khz / 1000;
}

}  // namespace

ordered_json SampleJson(const boardstate::StateSample& sample) {
  return {{"cpufreq_khz", NamedReadings(sample.cpufreq_khz)},
          {"devfreq_hz", NamedReadings(sample.devfreq_hz)},
          {"thermal_mc", NamedReadings(sample.thermal_mc)}};
}

// Watts to the microwatt, the sensors' own resolution.
ordered_json PowerJson(const boardstate::NamedWatts& watts) {
  ordered_json object = ordered_json::object();
  for (const auto& [name, value] : watts) {
    object[name] = value ? ordered_json(std::round(*value * 1e6) / 1e6) : ordered_json(nullptr);
  }
  return object;
}

ordered_json ResultContextJson(const RunContext& context, ordered_json settings) {
  const long cpus = sysconf(_SC_NPROCESSORS_ONLN);
#if defined(NDEBUG)
  const char* build_type = "release";
#else
  const char* build_type = "debug";
#endif
  ordered_json json = {{"date", context.date},
                       {"host_name", HostName()},
                       {"executable", ExecutablePath()},
                       {"num_cpus", cpus > 0 ? cpus : 0},
                       {"mhz_per_cpu", MhzPerCpu(context.system)},
                       {"cpu_scaling_enabled", CpuScalingEnabled(context.system)},
                       {"library_build_type", build_type},
                       {"rk3576_bench",
                        {{"schema_version", kResultSchemaVersion},
                         {"platform", rkplatform::PlatformName()},
                         {"settings", std::move(settings)},
                         {"system", SystemJson(context)},
                         {"sample_at_start", SampleJson(context.sample_at_start)},
                         {"sample_at_end", SampleJson(context.sample_at_end)},
                         {"warnings", context.warnings}}}};
  if (context.idle_check) json["rk3576_bench"]["idle_check"] = IdleCheckJson(context);
  return json;
}

std::vector<ordered_json> AggregateEntriesJson(const std::string& name, std::size_t index,
                                               const std::vector<PassFigures>& passes,
                                               int threads) {
  std::vector<double> real_times;
  std::vector<double> cpu_times;
  std::vector<double> rates;
  for (const PassFigures& pass : passes) {
    real_times.push_back(pass.real_time);
    cpu_times.push_back(pass.cpu_time);
    rates.push_back(pass.items_per_second);
  }
  const Spread real = SpreadOf(real_times);
  const Spread cpu = SpreadOf(cpu_times);
  const Spread rate = SpreadOf(rates);
  std::vector<ordered_json> entries;
  const struct {
    const char* name;
    double Spread::*value;
  } aggregates[] = {{"mean", &Spread::mean},
                    {"median", &Spread::median},
                    {"stddev", &Spread::stddev},
                    {"cv", &Spread::cv}};
  for (const auto& aggregate : aggregates) {
    const bool fraction = aggregate.value == &Spread::cv;
    ordered_json json = {{"name", name + "_" + aggregate.name},
                         {"family_index", index},
                         {"per_family_instance_index", 0},
                         {"run_name", name},
                         {"run_type", "aggregate"},
                         {"repetitions", passes.size()},
                         {"threads", threads},
                         {"aggregate_name", aggregate.name},
                         {"aggregate_unit", fraction ? "percentage" : "time"},
                         {"iterations", passes.size()},
                         {"real_time", real.*aggregate.value},
                         {"cpu_time", cpu.*aggregate.value}};
    // Google Benchmark gives a fraction no time unit.
    if (!fraction) json["time_unit"] = "ms";
    json["items_per_second"] = rate.*aggregate.value;
    if (fraction) json["noisy"] = real.cv > kNoisyCv;
    entries.push_back(std::move(json));
  }
  return entries;
}

}  // namespace tarnwick
