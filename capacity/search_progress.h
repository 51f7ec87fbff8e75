// One line on a terminal while the capacity run goes: the mode, the
// configuration being measured and the verdict of the last one. Drawn only
// when standard error is a terminal; log records erase it before they are
// written and draw it again after.
#pragma once

#include <mutex>
#include <string>

namespace tarnwick::capacity {

class SearchProgress {
 public:
  explicit SearchProgress(bool enabled);
  ~SearchProgress();
  SearchProgress(const SearchProgress&) = delete;
  SearchProgress& operator=(const SearchProgress&) = delete;

  static bool StandardErrorIsTerminal();

  // `text` e.g. "encode 1080p h264: N=4 measuring (N=2 sustained)".
  void Show(const std::string& text);
  void Finish();

 private:
  static void EraseForLog(void* self);
  static void RedrawAfterLog(void* self);
  void Write(const std::string& text);

  const bool enabled_;
  std::mutex mutex_;
  std::string text_;
  bool shown_ = false;
};

}  // namespace tarnwick::capacity
