/*
 * Keeps one status line on standard error and takes it off the screen around log records. The
 * constructor gives the logger two hooks bound to this object, Show draws, and Finish unhooks
 * before erasing for good. The text and the shown flag are shared with whichever thread is
 * logging, so mutex_ guards both.
 */
#include "capacity/search_progress.h"

#include <unistd.h>

#include "common/logger.h"

namespace tarnwick::capacity {
namespace {

// Carriage return, then the ANSI sequence that clears from the cursor to the end of the line.
const char* const kEraseLine = "\r\033[K";

}  // namespace

SearchProgress::SearchProgress(bool enabled) : enabled_(enabled) {
  if (enabled_) osmerel::Logger::Instance().SetWriteHooks(EraseForLog, RedrawAfterLog, this);
}

SearchProgress::~SearchProgress() { Finish(); }

bool SearchProgress::StandardErrorIsTerminal() { return isatty(STDERR_FILENO) == 1; }

void SearchProgress::Show(const std::string& text) {
  if (!enabled_) return;
  std::lock_guard<std::mutex> lock(mutex_);
  text_ = text;
  Write(std::string(kEraseLine) + text_);
  shown_ = true;
}

void SearchProgress::Finish() {
  if (!enabled_) return;
  // Done before mutex_ is taken, since calling the logger with it held would reverse the lock
  // order the hooks rely on.
  osmerel::Logger::Instance().SetWriteHooks(nullptr, nullptr, nullptr);
  std::lock_guard<std::mutex> lock(mutex_);
  if (shown_) Write(kEraseLine);
  // Makes a second Finish, such as the destructor's after an explicit one, write nothing.
  shown_ = false;
}

// Called under the logger's lock; our own lock orders after it everywhere.
void SearchProgress::EraseForLog(void* self) {
  auto* progress = static_cast<SearchProgress*>(self);
  std::lock_guard<std::mutex> lock(progress->mutex_);
  if (progress->shown_) progress->Write(kEraseLine);
}

void SearchProgress::RedrawAfterLog(void* self) {
  auto* progress = static_cast<SearchProgress*>(self);
  std::lock_guard<std::mutex> lock(progress->mutex_);
  if (progress->shown_) progress->Write(std::string(kEraseLine) + progress->text_);
}

void SearchProgress::Write(const std::string& text) {
  ssize_t ignored = write(STDERR_FILENO, text.data(), text.size());
  (void)ignored;
}

}  // namespace tarnwick::capacity
