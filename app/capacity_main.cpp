#include <cstdlib>
#include <iostream>
#include <string>
#include <vector>

#include "capacity/answers.h"
#include "capacity/capacity_options.h"
#include "capacity/capacity_runner.h"
#include "capacity/harness/harness.h"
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
  int status = 0;
  if (!runner.Run(&report)) {
    std::cerr << "Capacity benchmark failed: " << runner.last_error() << "\n";
    status = 1;
  } else {
    std::cout << "Capacity benchmark completed.\n";
    for (const std::string& line : capacity::AnswerLines(report)) std::cout << line << "\n";
    for (const std::string& path : report.written_files) std::cout << "Report: " << path << "\n";
  }
  // A thread abandoned inside a platform call may still be there: the
  // platform's static objects must not be destroyed under it.
  if (capacity::AbandonedInstances() > 0) {
    std::cout.flush();
    std::cerr.flush();
    std::_Exit(status);
  }
  return status;
}
