#include "benchmark/internal/progress_line.h"

#include <utility>

namespace tarnwick {
namespace {

constexpr auto kRedrawInterval = std::chrono::milliseconds(250);

}  // namespace

ProgressLine::ProgressLine(bool enabled, Writer write, std::chrono::milliseconds redraw_interval)
    : status_(enabled, std::move(write)), redraw_interval_(redraw_interval) {}

ProgressLine::~ProgressLine() { Finish(); }

std::unique_ptr<ProgressLine> ProgressLine::ForStandardError() {
  return std::make_unique<ProgressLine>(StatusLine::StandardErrorIsTerminal(),
                                        StatusLine::WriteToStandardError, kRedrawInterval);
}

void ProgressLine::StartRun(int measurements) {
  measurements_ = measurements;
  current_ = 0;
}

void ProgressLine::StartMeasurement(const std::string& label, std::int64_t frames) {
  done_.store(0, std::memory_order_relaxed);
  ++current_;
  label_ = label;
  frames_ = frames;
  skipped_ = false;
  status_.DeferRedrawAfterLog(true);
  Draw();
}

void ProgressLine::SkipMeasurement(const std::string& label) {
  ++current_;
  label_ = label;
  skipped_ = true;
  status_.DeferRedrawAfterLog(false);
  Draw();
}

void ProgressLine::EndMeasurement() {
  status_.DeferRedrawAfterLog(false);
  Draw();
}

void ProgressLine::Finish() { status_.Finish(); }

void ProgressLine::Refresh() {
  if (!status_.enabled()) return;
  if (status_.redraw_due() || std::chrono::steady_clock::now() - last_draw_ >= redraw_interval_) {
    Draw();
  }
}

void ProgressLine::Draw() {
  if (!status_.enabled()) return;
  std::string text =
      "[" + std::to_string(current_) + "/" + std::to_string(measurements_) + "] " + label_ + ": ";
  if (skipped_) {
    text += "skipped";
  } else {
    text += std::to_string(done_.load(std::memory_order_relaxed)) + "/" + std::to_string(frames_) +
            " frames";
  }
  status_.Show(text);
  last_draw_ = std::chrono::steady_clock::now();
}

}  // namespace tarnwick
