// One line on a terminal that shows how a run goes. Log records step around
// it: the line is erased before each record is written and drawn again after.
// It writes only when enabled (standard error is a terminal), so logs, pipes
// and tests see exactly the program's own output.
#pragma once

#include <functional>
#include <mutex>
#include <string>

namespace tarnwick {

class StatusLine {
 public:
  using Writer = std::function<void(const std::string&)>;

  StatusLine(bool enabled, Writer write);
  ~StatusLine();
  StatusLine(const StatusLine&) = delete;
  StatusLine& operator=(const StatusLine&) = delete;

  // A line on standard error is enabled when that is a terminal.
  static bool StandardErrorIsTerminal();
  static void WriteToStandardError(const std::string& text);

  bool enabled() const { return enabled_; }

  // Replaces the text and draws it at once.
  void Show(const std::string& text);
  // While deferred, a log record only erases the line, and the redraw waits
  // for the next Show: records can come from inside a timed stretch, where
  // the erase cannot wait but the redraw can.
  void DeferRedrawAfterLog(bool deferred);
  // A log record erased the line and it has not been drawn since.
  bool redraw_due();
  // Erases the line for good; later records are left alone.
  void Finish();

 private:
  static void EraseForLog(void* self);
  static void RedrawAfterLog(void* self);
  void Erase();

  const bool enabled_;
  const Writer write_;
  bool hooked_ = false;
  // Guards what follows against log records from other threads; always taken
  // after the logger's own lock, never before it.
  std::mutex mutex_;
  std::string text_;
  bool shown_ = false;
  bool redraw_due_ = false;
  bool deferred_ = false;
};

}  // namespace tarnwick
