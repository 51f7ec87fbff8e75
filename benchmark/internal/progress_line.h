// A one-line progress display for people watching a terminal: which
// measurement of how many is running and how many of its frames are done.
// It writes only when standard error is a terminal, so logs, pipes and tests
// see exactly the program's specified output.
#pragma once

#include <chrono>
#include <cstdint>
#include <string>

namespace tarnwick {

class ProgressLine {
 public:
  // The phases report into the one line of the process.
  static ProgressLine& Instance();

  void StartRun(int measurements);
  void StartMeasurement(const std::string& label, std::int64_t frames);
  // Called once per frame outside the timed calls; redraws a few times a
  // second at most, and costs one branch when the line is off.
  void FrameDone();
  // Erases the line.
  void Finish();
  // Erases the line so that a log line can follow on a clean row.
  void Clear();

 private:
  ProgressLine();
  void Draw();

  bool enabled_;
  bool drawn_ = false;
  int measurements_ = 0;
  int current_ = 0;
  std::string label_;
  std::int64_t frames_ = 0;
  std::int64_t done_ = 0;
  std::chrono::steady_clock::time_point last_draw_;
};

}  // namespace tarnwick
