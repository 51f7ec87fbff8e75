#include "capacity/capacity_options.h"

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <locale>
#include <sstream>

#include "runcore/catalogue.h"
#include "runcore/long_options.h"

namespace tarnwick::capacity {
namespace {

bool ParseMode(const std::string& text, Mode* mode) {
  if (text == "encode")
    *mode = Mode::kEncode;
  else if (text == "decode")
    *mode = Mode::kDecode;
  else if (text == "camera")
    *mode = Mode::kCamera;
  else if (text == "npu")
    *mode = Mode::kNpu;
  else if (text == "soak")
    *mode = Mode::kSoak;
  else
    return false;
  return true;
}

bool ParseWorkload(const std::string& text, Mode* workload) {
  return text != "soak" && ParseMode(text, workload);
}

bool IsCoreMask(const std::string& text) {
  return text == "auto" || text == "0" || text == "1" || text == "0+1" || text == "round-robin";
}

bool IsDigit(char c) { return c >= '0' && c <= '9'; }

// Plain decimal digits only: strtol and strtod would also take blanks, a
// sign, hexadecimal and exponents, each a way for a typo to become some
// other number.
bool ParseInt(const std::string& text, int low, int high, int* value) {
  if (text.empty() || !std::all_of(text.begin(), text.end(), IsDigit)) return false;
  errno = 0;
  const long parsed = std::strtol(text.c_str(), nullptr, 10);
  if (errno != 0 || parsed < low || parsed > high) return false;
  *value = static_cast<int>(parsed);
  return true;
}

// Digits with at most one decimal point, read in the classic locale whatever
// the user's is.
bool ParseSeconds(const std::string& text, double low, double* value) {
  const size_t digits = static_cast<size_t>(std::count_if(text.begin(), text.end(), IsDigit));
  const size_t points = static_cast<size_t>(std::count(text.begin(), text.end(), '.'));
  if (digits == 0 || points > 1 || digits + points != text.size()) return false;
  std::istringstream stream(text);
  stream.imbue(std::locale::classic());
  double parsed = 0.0;
  if (!(stream >> parsed) || !std::isfinite(parsed) || parsed < low || parsed > kMaxSeconds) {
    return false;
  }
  *value = parsed;
  return true;
}

// Applies one option that takes a value; false with `error` set.
bool ApplyValue(const std::string& name, const std::string& value, CapacityOptions* options,
                std::string* error) {
  bool ok = true;
  if (name == "--codec") {
    ok = IsVideoCodecKey(value);
    if (ok) options->codec = value;
  } else if (name == "--resolution") {
    ok = FindResolution(value).has_value();
    if (ok) options->resolution = value;
  } else if (name == "--model") {
    ok = FindModel(value).has_value();
    if (ok) options->model = value;
  } else if (name == "--fps") {
    ok = ParseInt(value, 1, 240, &options->fps);
  } else if (name == "--seconds") {
    ok = ParseSeconds(value, kMinSeconds, &options->seconds);
  } else if (name == "--workload") {
    ok = ParseWorkload(value, &options->workload);
  } else if (name == "--streams") {
    ok = ParseInt(value, 1, 256, &options->streams);
  } else if (name == "--interval") {
    ok = ParseSeconds(value, kMinIntervalSeconds, &options->interval);
  } else if (name == "--core-mask") {
    ok = IsCoreMask(value);
    if (ok) options->core_mask = value;
  } else if (name == "--max-streams") {
    ok = ParseInt(value, 1, 256, &options->max_streams);
  } else if (name == "--output-dir") {
    ok = !value.empty();
    if (ok) options->output_dir = value;
  } else if (name == "--model-dir") {
    options->model_dir = value;
  } else {
    *error = "Unknown option " + name;
    return false;
  }
  if (!ok) *error = "Bad value '" + value + "' for " + name;
  return ok;
}

}  // namespace

const char* ModeName(Mode mode) {
  switch (mode) {
    case Mode::kEncode:
      return "encode";
    case Mode::kDecode:
      return "decode";
    case Mode::kCamera:
      return "camera";
    case Mode::kNpu:
      return "npu";
    case Mode::kSoak:
      return "soak";
  }
  return "encode";
}

namespace {

// Options that only one mode reads are refused elsewhere, so that a soak
// option given to a search (or the reverse) is not silently ignored.
bool CheckModeOptions(const std::vector<std::string>& given, CapacityOptions* options,
                      std::string* error) {
  const bool soak = options->mode == Mode::kSoak;
  for (const std::string& name : given) {
    const bool soak_only = name == "--workload" || name == "--streams" || name == "--interval" ||
                           name == "--core-mask";
    const bool misplaced = soak ? name == "--max-streams" : soak_only;
    if (misplaced) {
      *error = "Option " + name + (soak ? " is not used by the soak mode" : " needs the soak mode");
      return false;
    }
  }
  if (!soak) return true;
  const bool seconds_given = std::find(given.begin(), given.end(), "--seconds") != given.end();
  if (!seconds_given) options->seconds = kSoakDefaultSeconds;
  if (options->interval > options->seconds) {
    *error = "--interval is longer than --seconds";
    return false;
  }
  if (!options->core_mask.empty() && options->workload != Mode::kNpu) {
    *error = "Option --core-mask needs --workload npu";
    return false;
  }
  return true;
}

}  // namespace

bool ParseCapacityOptions(const std::vector<std::string>& args, CapacityOptions* options,
                          std::string* error) {
  bool have_mode = false;
  std::vector<std::string> given;
  for (size_t i = 0; i < args.size(); ++i) {
    const std::string& arg = args[i];
    if (arg == "--help" || arg == "-h") {
      options->help = true;
      return true;
    }
    if (arg.rfind("--", 0) == 0) {
      const std::string name = LongOptionName(arg);
      given.push_back(name);
      std::string value;
      if (!LongOptionValue(args, &i, &value, error)) return false;
      if (!ApplyValue(name, value, options, error)) return false;
    } else if (!have_mode) {
      if (!ParseMode(arg, &options->mode)) {
        *error = "Unknown mode '" + arg + "' (expected encode, decode, camera, npu or soak)";
        return false;
      }
      have_mode = true;
    } else {
      *error = "Unexpected argument '" + arg + "'";
      return false;
    }
  }
  if (!have_mode) {
    *error = "Missing mode (encode, decode, camera, npu or soak)";
    return false;
  }
  return CheckModeOptions(given, options, error);
}

std::string CapacityUsage(const char* program) {
  std::ostringstream text;
  text << "Usage: " << program << " MODE [options]\n"
       << "How many real-time streams, or how many NPU contexts, the board carries.\n"
       << "Modes:\n"
       << "  encode                  N encoders at once, each fed at --fps\n"
       << "  decode                  N decoders at once of the program's own stream\n"
       << "  camera                  N x (MJPEG decode -> letterbox -> NPU -> detections)\n"
       << "  npu                     one context per NPU core mask, then 1-4 contexts\n"
       << "  soak                    --streams N of --workload for --seconds (default 600),\n"
       << "                          with throughput, clocks, temperatures, memory and power\n"
       << "                          recorded every --interval\n"
       << "Options:\n"
       << "  --codec mjpg|h264|h265  codec of encode and decode, default h264\n"
       << "  --resolution <key>      720p, 1080p, 2k, 4k or 8k, default 1080p\n"
       << "  --model <key>           yolov8n, yolov8s or yolov8m, default yolov8n\n"
       << "  --fps <1..240>          target frame rate of every stream, default 30\n"
       << "  --seconds <0.5..3600>   measured time of each configuration, default 3\n"
       << "  --max-streams <1..256>  largest N tried, default 16\n"
       << "  --workload <mode>       soak: camera, npu, encode or decode, default camera\n"
       << "  --streams <1..256>      soak: streams or NPU contexts, default 1\n"
       << "  --interval <1..3600>    soak: seconds between samples, default 5\n"
       << "  --core-mask <mask>      soak npu: auto, 0, 1, 0+1 or round-robin,\n"
       << "                          default the best of a 1 s trial of each\n"
       << "  --output-dir <path>     default ./capacity_results\n"
       << "  --model-dir <path>      first folder searched for models (then ./model, ../model)\n"
       << "  --help                  show this text\n";
  return text.str();
}

}  // namespace tarnwick::capacity
