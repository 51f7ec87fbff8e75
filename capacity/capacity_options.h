// The command line of rk3576-bench-capacity: which question to ask (mode) and
// the workload, frame rate and limits of the answer.
#pragma once

#include <string>
#include <vector>

namespace tarnwick::capacity {

enum class Mode { kEncode, kDecode, kCamera, kNpu, kSoak };

// The shortest measured window: a rate and a deadline verdict need frames
// enough to count (15 at the default 30 fps), and it is
// longer than the warm-up before it.
inline constexpr double kMinSeconds = 0.5;
inline constexpr double kMaxSeconds = 3600.0;
// A soak's default length: long enough for a fanless board to reach the
// temperature it holds under the load.
inline constexpr double kSoakDefaultSeconds = 600.0;
// The shortest sampling interval: sysfs clocks and temperatures change
// slower than that, and each interval still counts dozens of frames.
inline constexpr double kMinIntervalSeconds = 1.0;

struct CapacityOptions {
  Mode mode = Mode::kEncode;
  std::string codec = "h264";
  std::string resolution = "1080p";
  std::string model = "yolov8n";
  int fps = 30;
  double seconds = 3.0;  // measured time of each configuration
  int max_streams = 16;
  std::string output_dir = "capacity_results";
  std::string model_dir;
  // The soak mode: which workload, how many streams or contexts, how often
  // the intervals close, and on which NPU cores (empty: the best found).
  Mode workload = Mode::kCamera;
  int streams = 1;
  double interval = 5.0;
  std::string core_mask;
  bool help = false;
};

const char* ModeName(Mode mode);

// `args` without the program name. False with a one-line `error` for an
// unknown mode or option, a missing or malformed value, or a value out of
// range; unlike the main program nothing is read leniently, because a
// mistyped number here would silently change what "N streams" means. Numbers
// are plain decimal: digits, and for --seconds one decimal point.
bool ParseCapacityOptions(const std::vector<std::string>& args, CapacityOptions* options,
                          std::string* error);

std::string CapacityUsage(const char* program);

}  // namespace tarnwick::capacity
