#include "runcore/status_line.h"

#include <unistd.h>

#include <utility>

#include "common/logger.h"

namespace tarnwick {
namespace {

const char kEraseLine[] = "\r\033[K";

}  // namespace

StatusLine::StatusLine(bool enabled, Writer write) : enabled_(enabled), write_(std::move(write)) {
  if (!enabled_) return;
  osmerel::Logger::Instance().SetWriteHooks(EraseForLog, RedrawAfterLog, this);
  hooked_ = true;
}

StatusLine::~StatusLine() { Finish(); }

bool StatusLine::StandardErrorIsTerminal() { return isatty(STDERR_FILENO) == 1; }

void StatusLine::WriteToStandardError(const std::string& text) {
  size_t written = 0;
  while (written < text.size()) {
    const ssize_t n = write(STDERR_FILENO, text.data() + written, text.size() - written);
    if (n <= 0) return;
    written += static_cast<size_t>(n);
  }
}

void StatusLine::Show(const std::string& text) {
  if (!enabled_) return;
  std::lock_guard<std::mutex> lock(mutex_);
  text_ = text;
  write_(kEraseLine + text_);
  shown_ = true;
  redraw_due_ = false;
}

void StatusLine::DeferRedrawAfterLog(bool deferred) {
  std::lock_guard<std::mutex> lock(mutex_);
  deferred_ = deferred;
}

bool StatusLine::redraw_due() {
  std::lock_guard<std::mutex> lock(mutex_);
  return redraw_due_;
}

void StatusLine::Finish() {
  if (!hooked_) return;
  osmerel::Logger::Instance().SetWriteHooks(nullptr, nullptr, nullptr);
  hooked_ = false;
  std::lock_guard<std::mutex> lock(mutex_);
  Erase();
  redraw_due_ = false;
}

void StatusLine::EraseForLog(void* self) {
  StatusLine& line = *static_cast<StatusLine*>(self);
  std::lock_guard<std::mutex> lock(line.mutex_);
  if (!line.shown_) return;
  line.Erase();
  line.redraw_due_ = true;
}

void StatusLine::RedrawAfterLog(void* self) {
  StatusLine& line = *static_cast<StatusLine*>(self);
  std::lock_guard<std::mutex> lock(line.mutex_);
  if (!line.redraw_due_ || line.deferred_) return;
  line.write_(kEraseLine + line.text_);
  line.shown_ = true;
  line.redraw_due_ = false;
}

void StatusLine::Erase() {
  if (!shown_) return;
  write_(kEraseLine);
  shown_ = false;
}

}  // namespace tarnwick
