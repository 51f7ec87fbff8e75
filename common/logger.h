// Process-wide logger: one line per record, stamped with local time to the
// millisecond, the level word, the thread id and a component tag.
#pragma once

#include <mutex>
#include <sstream>
#include <string>

namespace osmerel {

class Logger {
 public:
  // A fixed underlying type, so that any int is a valid Level and out-of-range
  // values can be written as "UNKNOWN" without undefined behaviour.
  enum Level : int { kDebug = 0, kInfo = 1, kWarn = 2, kError = 3 };

  static Logger& Instance();
  static const char* ToString(Level level);

  void Log(Level level, const std::string& tag, const std::string& message);

  // Called with `context` around every record, under the logger's lock, so
  // that something else drawn on the same terminal can step aside; nulls
  // remove them. The record is flushed before `after` runs. Plain pointers
  // keep the logger constant-initialised.
  using WriteHook = void (*)(void* context);
  void SetWriteHooks(WriteHook before, WriteHook after, void* context);

  // INFO records are dropped while this is false; set once by the entry point.
  bool detail_info = false;

 private:
  constexpr Logger() = default;
  std::mutex mutex_;
  WriteHook before_write_ = nullptr;
  WriteHook after_write_ = nullptr;
  void* hook_context_ = nullptr;
};

// Builds one record; it is handed to the logger when the builder goes away.
class LogMessage {
 public:
  LogMessage(Logger::Level level, std::string tag, bool force);
  ~LogMessage();
  LogMessage(const LogMessage&) = delete;
  LogMessage& operator=(const LogMessage&) = delete;

  Logger::Level level;
  std::string tag;
  bool enabled;
  std::ostringstream stream;
};

}  // namespace osmerel
