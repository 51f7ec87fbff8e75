#include "runcore/run_entry_json.h"

#include <algorithm>
#include <string>

#include "runcore/result_file.h"

namespace tarnwick {
namespace {

using nlohmann::ordered_json;

ordered_json HeadJson(const Run& run, std::size_t index) {
  const bool pooled = run.pass.pooled;
  ordered_json json = {{"name", pooled ? run.name + "_pooled" : run.name},
                       {"family_index", index},
                       {"per_family_instance_index", 0},
                       {"run_name", run.name},
                       {"run_type", pooled ? "aggregate" : "iteration"},
                       {"repetitions", run.pass.of}};
  if (pooled) {
    json["threads"] = run.threads;
    json["aggregate_name"] = "pooled";
    json["aggregate_unit"] = "time";
  } else {
    json["repetition_index"] = run.pass.index;
    json["threads"] = run.threads;
  }
  if (!run.success) {
    json["error_occurred"] = true;
    json["error_message"] = run.error;
    const std::string detail = run.ErrorDetail();
    if (!detail.empty()) json["error_detail"] = detail;
  }
  json["iterations"] = run.iterations;
  json["real_time"] = run.mean_ms;
  json["cpu_time"] = run.cpu_ms;
  json["time_unit"] = "ms";
  json["items_per_second"] = run.rate;
  return json;
}

// The board's readings after this pass of the measurement: its samples come
// one per pass, in run order.
void AddSamplesAfter(const Run& run, const RunContext& context, ordered_json* json) {
  int pass = 0;
  const auto sample = std::find_if(context.samples_after.begin(), context.samples_after.end(),
                                   [&](const boardstate::MeasurementSample& s) {
                                     return s.measurement == run.name && pass++ == run.pass.index;
                                   });
  if (sample == context.samples_after.end()) {
    (*json)["samples_after"] = nullptr;
    return;
  }
  (*json)["samples_after"] = SampleJson(sample->sample);
  if (!sample->mean_power_w.empty()) (*json)["power_w"] = PowerJson(sample->mean_power_w);
}

void AddEncodeCounters(const VideoCounters& video, ordered_json* json) {
  (*json)["encoded_bytes"] = video.encoded_bytes;
  (*json)["bitrate_bps"] = video.bitrate_bps;
}

void AddDecodeCounters(const Run& run, ordered_json* json) {
  const VideoCounters& video = run.video();
  (*json)["bitrate_bps"] = video.bitrate_bps;
  (*json)["decoded_frames"] = video.decoded_frames;
  (*json)["expected_decoded_frames"] = video.expected_decoded_frames;
  (*json)["decode_partial"] = video.partial;
  // A partial decode succeeded with a picture count off; its text says by how much.
  if (run.success && !run.error.empty()) (*json)["partial_message"] = run.error;
}

void AddInferenceCounters(const InferenceCounters& inference, ordered_json* json) {
  (*json)["preprocess_avg_ms"] = inference.preprocess_ms;
  (*json)["npu_avg_ms"] = inference.npu_ms;
  (*json)["npu_run_avg_ms"] = inference.npu_run_ms;
  (*json)["preprocess_rga_frames"] = inference.rga_frames;
  (*json)["preprocess_cpu_frames"] = inference.cpu_frames;
  (*json)["model_path"] = inference.model_path;
}

void AddStreamCounters(const StreamCounters& streams, bool with_slowest, ordered_json* json) {
  if (with_slowest) (*json)["slowest_fps"] = streams.slowest_fps;
  (*json)["frames"] = streams.frames;
  (*json)["missed"] = streams.missed;
  (*json)["sustained"] = streams.sustained;
}

}  // namespace

ordered_json RunEntryJson(const Run& run, std::size_t index, const RunContext& context) {
  ordered_json json = HeadJson(run, index);
  if (!run.pass.pooled) AddSamplesAfter(run, context, &json);
  // A soak's latency lives in its summary, interval by interval.
  if (run.kind != RunKind::kSoak) json["p95_ms"] = run.p95_ms;
  switch (run.kind) {
    case RunKind::kEncode:
      AddEncodeCounters(run.video(), &json);
      break;
    case RunKind::kDecode:
      AddDecodeCounters(run, &json);
      break;
    case RunKind::kInference:
      AddInferenceCounters(run.inference(), &json);
      break;
    case RunKind::kStreams:
    case RunKind::kSoak:
      AddStreamCounters(run.streams(), run.kind == RunKind::kStreams, &json);
      break;
  }
  return json;
}

}  // namespace tarnwick
