#include "benchmark/internal/progress_line.h"

#include <unistd.h>

namespace tarnwick {
namespace {

constexpr auto kRedrawInterval = std::chrono::milliseconds(250);
const char kEraseLine[] = "\r\033[K";

void WriteAll(const std::string& text) {
  size_t written = 0;
  while (written < text.size()) {
    const ssize_t n = write(STDERR_FILENO, text.data() + written, text.size() - written);
    if (n <= 0) return;
    written += static_cast<size_t>(n);
  }
}

}  // namespace

ProgressLine& ProgressLine::Instance() {
  static ProgressLine line;
  return line;
}

ProgressLine::ProgressLine() : enabled_(isatty(STDERR_FILENO) == 1) {}

void ProgressLine::StartRun(int measurements) {
  measurements_ = measurements;
  current_ = 0;
}

void ProgressLine::StartMeasurement(const std::string& label, std::int64_t frames) {
  if (!enabled_) return;
  ++current_;
  label_ = label;
  frames_ = frames;
  done_ = 0;
  Draw();
}

void ProgressLine::FrameDone() {
  if (!enabled_) return;
  ++done_;
  if (std::chrono::steady_clock::now() - last_draw_ >= kRedrawInterval) Draw();
}

void ProgressLine::Clear() {
  if (!enabled_ || !drawn_) return;
  WriteAll(kEraseLine);
  drawn_ = false;
}

void ProgressLine::Finish() { Clear(); }

void ProgressLine::Draw() {
  WriteAll(std::string(kEraseLine) + "[" + std::to_string(current_) + "/" + std::to_string(measurements_) + "] " +
           label_ + ": " + std::to_string(done_) + "/" + std::to_string(frames_) + " frames");
  drawn_ = true;
  last_draw_ = std::chrono::steady_clock::now();
}

}  // namespace tarnwick
