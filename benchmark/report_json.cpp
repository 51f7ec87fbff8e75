#include "benchmark/internal/report_json.h"

#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <optional>
#include <utility>

#include <nlohmann/json.hpp>

#include "benchmark/internal/benchmark_names.h"
#include "benchmark/internal/report_json_context.h"
#include "platform/platform_notice.h"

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

ordered_json SampleJson(const boardstate::StateSample& sample) {
  return {{"cpufreq_khz", NamedReadings(sample.cpufreq_khz)},
          {"devfreq_hz", NamedReadings(sample.devfreq_hz)},
          {"thermal_mc", NamedReadings(sample.thermal_mc)}};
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

ordered_json SettingsJson(const BenchmarkConfig& config) {
  return {{"output_dir", config.output_dir},
          {"model_dir", config.model_dir},
          {"resolutions", config.resolutions},
          {"models", config.models},
          {"fps", config.fps},
          {"codec_warmup", config.codec_warmup},
          {"codec_frames", config.codec_frames},
          {"infer_warmup", config.infer_warmup},
          {"infer_frames", config.infer_frames},
          {"detail_info", config.detail_info}};
}

std::string ExecutablePath() {
  char link[4096];
  const ssize_t length = readlink("/proc/self/exe", link, sizeof link - 1);
  return length > 0 ? std::string(link, static_cast<size_t>(length)) : "";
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

ordered_json ResultContextJson(const RunContext& context, ordered_json settings) {
  const long cpus = sysconf(_SC_NPROCESSORS_ONLN);
#if defined(NDEBUG)
  const char* build_type = "release";
#else
  const char* build_type = "debug";
#endif
  return {{"date", context.date},
          {"host_name", HostName()},
          {"executable", ExecutablePath()},
          {"num_cpus", cpus > 0 ? cpus : 0},
          {"mhz_per_cpu", MhzPerCpu(context.system)},
          {"cpu_scaling_enabled", CpuScalingEnabled(context.system)},
          {"library_build_type", build_type},
          {"rk3576_bench",
           {{"schema_version", kResultSchemaVersion},
            {"platform", rkplatform::EmulationNotice() != nullptr ? "emulated" : "vendor"},
            {"settings", std::move(settings)},
            {"system", SystemJson(context)},
            {"sample_at_start", SampleJson(context.sample_at_start)},
            {"sample_at_end", SampleJson(context.sample_at_end)},
            {"warnings", context.warnings}}}};
}

ordered_json ResultEntryJson(const ResultEntry& entry, std::size_t index,
                             const RunContext& context) {
  ordered_json json = {
      {"name", entry.name},     {"family_index", index},   {"per_family_instance_index", 0},
      {"run_name", entry.name}, {"run_type", "iteration"}, {"repetitions", 1},
      {"repetition_index", 0},  {"threads", entry.threads}};
  if (!entry.success) {
    json["error_occurred"] = true;
    json["error_message"] = entry.error;
  }
  json["iterations"] = entry.iterations;
  json["real_time"] = entry.mean_ms;
  json["cpu_time"] = entry.cpu_ms;
  json["time_unit"] = "ms";
  json["items_per_second"] = entry.fps;
  const auto sample = std::find_if(
      context.samples_after.begin(), context.samples_after.end(),
      [&](const boardstate::MeasurementSample& s) { return s.measurement == entry.name; });
  json["samples_after"] =
      sample != context.samples_after.end() ? SampleJson(sample->sample) : ordered_json(nullptr);
  return json;
}

namespace {

ordered_json ContextJson(const BenchmarkConfig& config, const BenchmarkReport& report) {
  return ResultContextJson(report.context, SettingsJson(config));
}

ordered_json EncodeEntry(const EncodeBenchmarkResult& row, const BenchmarkConfig& config,
                         std::size_t index, const RunContext& context) {
  const std::int64_t frames = row.encode_success ? config.codec_frames : 0;
  ordered_json json =
      ResultEntryJson({EncodeName(row.resolution, row.codec), row.encode_success, row.encode_error,
                       frames, row.encode_avg_ms, row.encode_cpu_ms, row.encode_fps},
                      index, context);
  json["p95_ms"] = row.encode_p95_ms;
  json["encoded_bytes"] = row.encoded_bytes;
  json["bitrate_bps"] = BitrateForCodec(row.resolution, row.codec.name);
  return json;
}

ordered_json DecodeEntry(const DecodeBenchmarkResult& row, std::size_t index,
                         const RunContext& context) {
  ordered_json json =
      ResultEntryJson({DecodeName(row.resolution), row.decode_success, row.decode_error,
                       row.decoded_frames, row.decode_avg_ms, row.decode_cpu_ms, row.decode_fps},
                      index, context);
  json["p95_ms"] = row.decode_p95_ms;
  json["bitrate_bps"] = row.resolution.mjpg_bitrate_bps;
  json["decoded_frames"] = row.decoded_frames;
  json["expected_decoded_frames"] = row.expected_decoded_frames;
  json["decode_partial"] = row.decode_partial;
  // A partial decode succeeded with a frame count off; its text says by how much.
  if (row.decode_success && !row.decode_error.empty()) json["partial_message"] = row.decode_error;
  return json;
}

ordered_json InferEntry(const InferenceBenchmarkResult& row, const BenchmarkConfig& config,
                        std::size_t index, const RunContext& context) {
  const std::int64_t frames = row.success ? config.infer_frames : 0;
  ordered_json json = ResultEntryJson({InferName(row.model_name), row.success, row.error, frames,
                                       row.infer_avg_ms, row.infer_cpu_ms, row.infer_fps},
                                      index, context);
  json["p95_ms"] = row.infer_p95_ms;
  json["preprocess_avg_ms"] = row.preprocess_avg_ms;
  json["npu_avg_ms"] = row.npu_avg_ms;
  json["preprocess_rga_frames"] = row.rga_preprocessed_frames;
  json["preprocess_cpu_frames"] = row.cpu_preprocessed_frames;
  json["model_path"] = row.model_path;
  return json;
}

// The rows in the order of the CSV files: encodes, decodes, then inferences.
ordered_json BenchmarksJson(const BenchmarkConfig& config, const BenchmarkReport& report) {
  ordered_json list = ordered_json::array();
  for (const EncodeBenchmarkResult& row : report.encode_results) {
    list.push_back(EncodeEntry(row, config, list.size(), report.context));
  }
  for (const DecodeBenchmarkResult& row : report.decode_results) {
    list.push_back(DecodeEntry(row, list.size(), report.context));
  }
  for (const InferenceBenchmarkResult& row : report.inference_results) {
    list.push_back(InferEntry(row, config, list.size(), report.context));
  }
  return list;
}

}  // namespace

std::string BuildJsonReport(const BenchmarkConfig& config, const BenchmarkReport& report) {
  const ordered_json json = {{"context", ContextJson(config, report)},
                             {"benchmarks", BenchmarksJson(config, report)}};
  // Names read from the system may hold bytes that are not UTF-8; they are
  // replaced rather than allowed to stop the file from being written.
  return json.dump(2, ' ', false, ordered_json::error_handler_t::replace) + "\n";
}

}  // namespace tarnwick
