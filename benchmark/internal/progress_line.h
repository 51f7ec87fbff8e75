// A one-line progress display for people watching a terminal: which
// measurement of how many is running and how many of its frames are done.
// It writes only when it is enabled (standard error is a terminal), so logs,
// pipes and tests see exactly the program's specified output.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>

#include "benchmark/internal/progress_observer.h"

namespace tarnwick {

class ProgressLine : public ProgressObserver {
 public:
  using Writer = std::function<void(const std::string&)>;

  // `write` receives the terminal text; while the line is shown, every log
  // record erases it first and draws it again after.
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
  static void EraseForLog(void* line);
  static void RedrawAfterLog(void* line);
  void Draw();
  void Erase();

  const bool enabled_;
  const Writer write_;
  const std::chrono::milliseconds redraw_interval_;
  std::atomic<std::int64_t> done_{0};
  // Guards what follows against log records from codec threads.
  std::mutex mutex_;
  bool hooked_ = false;
  bool shown_ = false;
  bool redraw_due_ = false;
  bool in_measurement_ = false;
  int measurements_ = 0;
  int current_ = 0;
  std::string label_;
  bool skipped_ = false;
  std::int64_t frames_ = 0;
  std::chrono::steady_clock::time_point last_draw_;
};

}  // namespace tarnwick
