/*
 * Turns the options and rows of a run into the texts its reports share, and picks the NPU row that
 * answers the NPU question. A soak has no naming scheme of its own for streams: its options are
 * first mapped to those of its workload, and the stream title and row name are then built from
 * them and adapted. The functions keep no state.
 */
#include "capacity/capacity_report.h"

#include <cstdio>

#include "runcore/catalogue.h"

namespace tarnwick::capacity {

std::string FixedDecimals(double value, int digits) {
  // snprintf cuts a longer text to 47 characters instead of overrunning the buffer.
  char text[48];
  std::snprintf(text, sizeof text, "%.*f", digits, value);
  return text;
}

std::string WorkloadTitle(const CapacityOptions& options) {
  const std::string rate = options.resolution + std::to_string(options.fps);
  switch (options.mode) {
    case Mode::kEncode:
      return VideoCodecFor(options.codec).title + " " + rate + " encode";
    case Mode::kDecode:
      return VideoCodecFor(options.codec).title + " " + rate + " decode";
    case Mode::kCamera:
      return "camera " + rate + " with " + options.model;
    case Mode::kNpu:
      return options.model;
    case Mode::kSoak:
      if (options.workload == Mode::kNpu) {
        return options.model + " on " + std::to_string(options.streams) +
               (options.streams == 1 ? " NPU context" : " NPU contexts");
      }
      // The recursion ends after one step because the mapped options carry the workload's mode;
      // `workload` must therefore never be kSoak itself.
      return WorkloadTitle(WorkloadOptions(options)) + " x" + std::to_string(options.streams);
  }
  return "";
}

CapacityOptions WorkloadOptions(const CapacityOptions& options) {
  CapacityOptions workload = options;
  if (options.mode == Mode::kSoak) workload.mode = options.workload;
  return workload;
}

std::string SoakEntryName(const CapacityOptions& options, const std::string& cores) {
  if (options.workload == Mode::kNpu) {
    return "capacity/soak/npu/" + options.model + "/contexts:" + std::to_string(options.streams) +
           "/cores:" + cores;
  }
  const std::string search_name = StreamRowName(WorkloadOptions(options), options.streams);
  // Swaps the prefix: capacity/camera/1080p/yolov8n/streams:2 becomes
  // capacity/soak/camera/1080p/yolov8n/streams:2.
  return "capacity/soak/" + search_name.substr(std::string("capacity/").size());
}

std::string StreamRowName(const CapacityOptions& options, int streams) {
  const std::string what = options.mode == Mode::kCamera ? options.model : options.codec;
  return std::string("capacity/") + ModeName(options.mode) + "/" + options.resolution + "/" + what +
         "/streams:" + std::to_string(streams);
}

std::string NpuRowName(const CapacityOptions& options, const NpuRow& row) {
  return "capacity/npu/" + options.model + "/contexts:" + std::to_string(row.contexts) +
         "/cores:" + row.cores;
}

const NpuRow* BestNpuRow(const std::vector<NpuRow>& rows) {
  const NpuRow* best = nullptr;
  for (const NpuRow& row : rows) {
    if (!row.figures.success) continue;
    // Strictly greater, so the earlier row wins a tie. The pointer is into `rows` and lasts only
    // as long as that vector is unchanged.
    if (best == nullptr || row.figures.rate > best->figures.rate) best = &row;
  }
  return best;
}

}  // namespace tarnwick::capacity
