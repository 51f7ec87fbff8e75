#include "benchmark/internal/progress_line.h"

#include <unistd.h>

#include "common/logger.h"

namespace tarnwick {
namespace {

constexpr auto kRedrawInterval = std::chrono::milliseconds(250);
const char kEraseLine[] = "\r\033[K";

void WriteToStandardError(const std::string& text) {
  size_t written = 0;
  while (written < text.size()) {
    const ssize_t n = write(STDERR_FILENO, text.data() + written, text.size() - written);
    if (n <= 0) return;
    written += static_cast<size_t>(n);
  }
}

}  // namespace

ProgressObserver& NoProgress() {
  static ProgressObserver none;
  return none;
}

ProgressLine::ProgressLine(bool enabled, Writer write, std::chrono::milliseconds redraw_interval)
    : enabled_(enabled), write_(std::move(write)), redraw_interval_(redraw_interval) {
  if (!enabled_) return;
  osmerel::Logger::Instance().SetWriteHooks(EraseForLog, RedrawAfterLog, this);
  hooked_ = true;
}

ProgressLine::~ProgressLine() { Finish(); }

std::unique_ptr<ProgressLine> ProgressLine::ForStandardError() {
  return std::make_unique<ProgressLine>(isatty(STDERR_FILENO) == 1, WriteToStandardError,
                                        kRedrawInterval);
}

void ProgressLine::StartRun(int measurements) {
  std::lock_guard<std::mutex> lock(mutex_);
  measurements_ = measurements;
  current_ = 0;
}

void ProgressLine::StartMeasurement(const std::string& label, std::int64_t frames) {
  done_.store(0, std::memory_order_relaxed);
  std::lock_guard<std::mutex> lock(mutex_);
  ++current_;
  label_ = label;
  frames_ = frames;
  skipped_ = false;
  in_measurement_ = true;
  Draw();
}

void ProgressLine::SkipMeasurement(const std::string& label) {
  std::lock_guard<std::mutex> lock(mutex_);
  ++current_;
  label_ = label;
  skipped_ = true;
  in_measurement_ = false;
  Draw();
}

void ProgressLine::EndMeasurement() {
  std::lock_guard<std::mutex> lock(mutex_);
  in_measurement_ = false;
  Draw();
}

void ProgressLine::Finish() {
  if (!hooked_) return;
  osmerel::Logger::Instance().SetWriteHooks(nullptr, nullptr, nullptr);
  hooked_ = false;
  std::lock_guard<std::mutex> lock(mutex_);
  Erase();
  in_measurement_ = false;
  redraw_due_ = false;
}

void ProgressLine::Refresh() {
  if (!enabled_) return;
  std::lock_guard<std::mutex> lock(mutex_);
  if (redraw_due_ || std::chrono::steady_clock::now() - last_draw_ >= redraw_interval_) Draw();
}

void ProgressLine::EraseForLog(void* line) {
  ProgressLine& self = *static_cast<ProgressLine*>(line);
  std::lock_guard<std::mutex> lock(self.mutex_);
  if (!self.shown_) return;
  self.Erase();
  self.redraw_due_ = true;
}

// A record can come from inside a timed stretch, where the erase cannot
// wait but the redraw can: it is left to the phase's next Refresh.
void ProgressLine::RedrawAfterLog(void* line) {
  ProgressLine& self = *static_cast<ProgressLine*>(line);
  std::lock_guard<std::mutex> lock(self.mutex_);
  if (self.redraw_due_ && !self.in_measurement_) self.Draw();
}

void ProgressLine::Draw() {
  if (!enabled_) return;
  std::string text = std::string(kEraseLine) + "[" + std::to_string(current_) + "/" +
                     std::to_string(measurements_) + "] " + label_ + ": ";
  if (skipped_) {
    text += "skipped";
  } else {
    text += std::to_string(done_.load(std::memory_order_relaxed)) + "/" + std::to_string(frames_) +
            " frames";
  }
  write_(text);
  shown_ = true;
  redraw_due_ = false;
  last_draw_ = std::chrono::steady_clock::now();
}

void ProgressLine::Erase() {
  if (!shown_) return;
  write_(kEraseLine);
  shown_ = false;
}

}  // namespace tarnwick
