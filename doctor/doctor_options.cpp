#include "doctor/doctor_options.h"

#include <sstream>

#include "runcore/long_options.h"

namespace rkdoctor {

bool ParseDoctorOptions(const std::vector<std::string>& args, DoctorOptions* options,
                        std::string* error) {
  for (size_t i = 0; i < args.size(); ++i) {
    const std::string& arg = args[i];
    if (arg == "--help" || arg == "-h") {
      options->help = true;
      return true;
    }
    if (arg.rfind("--", 0) != 0) {
      *error = "Unexpected argument '" + arg + "'";
      return false;
    }
    const std::string name = tarnwick::LongOptionName(arg);
    if (name != "--model-dir" && name != "--json") {
      *error = "Unknown option " + name;
      return false;
    }
    std::string value;
    if (!tarnwick::LongOptionValue(args, &i, &value, error)) return false;
    if (value.empty()) {
      *error = "Bad value '' for " + name;
      return false;
    }
    (name == "--model-dir" ? options->model_dir : options->json_path) = value;
  }
  return true;
}

std::string DoctorUsage(const char* program) {
  std::ostringstream text;
  text << "Usage: " << program << " [options]\n"
       << "Checks whether this board can run the benchmark, and says what to do if not.\n"
       << "It only reads: advice is printed, never run.\n"
       << "Output: one line per check, in a fixed order, then a summary:\n"
       << "  [ OK ] <what was checked>: <what was found>\n"
       << "  [WARN] <what was checked>: <what was found> -- <what to do>\n"
       << "  [FAIL] <what was checked>: <what was found> -- <what to do>\n"
       << "Exit status: 0 when nothing failed (warnings allowed), 1 when a check failed\n"
       << "or the JSON report could not be written, 2 on a bad command line.\n"
       << "Options:\n"
       << "  --model-dir <path>      first folder searched for models (then ./model, ../model)\n"
       << "  --json <file>           also write the checks as JSON to <file>\n"
       << "  --help                  show this text\n";
  return text.str();
}

}  // namespace rkdoctor
