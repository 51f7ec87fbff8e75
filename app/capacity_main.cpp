#include <iostream>
#include <string>
#include <vector>

#include "capacity/capacity_options.h"
#include "capacity/capacity_runner.h"
#include "common/interrupt.h"

int main(int argc, char** argv) {
  namespace capacity = tarnwick::capacity;
  const std::vector<std::string> args(argv + (argc > 0 ? 1 : 0), argv + argc);
  capacity::CapacityOptions options;
  std::string error;
  if (!capacity::ParseCapacityOptions(args, &options, &error)) {
    std::cerr << error << " (see --help)\n";
    return 1;
  }
  if (options.help) {
    std::cout << capacity::CapacityUsage("rk3576-bench-capacity");
    return 0;
  }

  osmerel::InstallInterruptHandlers();
  capacity::CapacityRunner runner(options);
  capacity::CapacityReport report;
  if (!runner.Run(&report)) {
    std::cerr << "Capacity benchmark failed: " << runner.last_error() << "\n";
    return 1;
  }
  std::cout << "Capacity benchmark completed.\n";
  for (const std::string& line : capacity::AnswerLines(report)) std::cout << line << "\n";
  for (const std::string& path : report.written_files) std::cout << "Report: " << path << "\n";
  return 0;
}
