// The benchmark's status line: which measurement of how many is running and
// how many of its frames are done.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <string>

#include "runcore/progress_observer.h"
#include "runcore/status_line.h"

namespace tarnwick {

class ProgressLine : public ProgressObserver {
 public:
  using Writer = StatusLine::Writer;

  // `write` receives the terminal text.
  ProgressLine(bool enabled, Writer write, std::chrono::milliseconds redraw_interval);
  ~ProgressLine() override;
  ProgressLine(const ProgressLine&) = delete;
  ProgressLine& operator=(const ProgressLine&) = delete;

  // Enabled when standard error is a terminal; draws there.
  static std::unique_ptr<ProgressLine> ForStandardError();

  void StartRun(int measurements);
  void StartMeasurement(const std::string& label, std::int64_t frames);
  // Counts a measurement that will not run and shows it as skipped.
  void SkipMeasurement(const std::string& label);
  // Shows the final count of the measurement that just returned.
  void EndMeasurement();
  // Erases the line for good.
  void Finish();

  void FrameDone() override { done_.fetch_add(1, std::memory_order_relaxed); }
  // Redraws a few times a second at most, and at once after a log record.
  void Refresh() override;

 private:
  void Draw();

  StatusLine status_;
  const std::chrono::milliseconds redraw_interval_;
  std::atomic<std::int64_t> done_{0};
  int measurements_ = 0;
  int current_ = 0;
  std::string label_;
  bool skipped_ = false;
  std::int64_t frames_ = 0;
  std::chrono::steady_clock::time_point last_draw_;
};

}  // namespace tarnwick
