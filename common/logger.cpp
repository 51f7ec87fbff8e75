#include "common/logger.h"

#include <chrono>
#include <ctime>
#include <iomanip>
#include <iostream>
#include <locale>
#include <thread>

namespace osmerel {

Logger& Logger::Instance() {
  // Constant-initialised, so it is usable from any static initialiser or
  // destructor and is never torn down.
  static Logger instance;
  return instance;
}

const char* Logger::ToString(Level level) {
  switch (static_cast<unsigned>(level)) {
    case kDebug:
      return "DEBUG";
    case kInfo:
      return "INFO";
    case kWarn:
      return "WARN";
    case kError:
      return "ERROR";
    default:
      return "UNKNOWN";
  }
}

void Logger::Log(Level level, const std::string& tag, const std::string& message) {
  if (level == kInfo && !detail_info) return;

  const auto since_epoch = std::chrono::system_clock::now().time_since_epoch();
  const long long millis =
      std::chrono::duration_cast<std::chrono::milliseconds>(since_epoch).count();
  const std::time_t seconds = static_cast<std::time_t>(millis / 1000);
  std::tm local{};
  localtime_r(&seconds, &local);

  std::ostringstream line;
  line.imbue(std::locale::classic());
  line << std::put_time(&local, "%Y-%m-%d %H:%M:%S") << '.' << std::setw(3) << std::setfill('0')
       << (millis % 1000) << std::setfill(' ') << " [" << ToString(level) << "]"
       << "[tid=" << std::this_thread::get_id() << "]"
       << "[" << tag << "] " << message;
  const std::string text = line.str();

  std::ostream& out = level == kError ? std::cerr : std::cout;
  std::lock_guard<std::mutex> lock(mutex_);
  if (before_write_ != nullptr) before_write_(hook_context_);
  out << text;
  out << '\n';
  // Flushed with every record: a run that is interrupted, or whose output is
  // piped, must not lose the lines it had already logged.
  out.flush();
  if (after_write_ != nullptr) after_write_(hook_context_);
}

void Logger::SetWriteHooks(WriteHook before, WriteHook after, void* context) {
  std::lock_guard<std::mutex> lock(mutex_);
  before_write_ = before;
  after_write_ = after;
  hook_context_ = context;
}

LogMessage::LogMessage(Logger::Level record_level, std::string record_tag, bool force)
    : level(record_level),
      tag(std::move(record_tag)),
      enabled(force || record_level != Logger::kInfo || Logger::Instance().detail_info) {
  stream.imbue(std::locale::classic());
}

LogMessage::~LogMessage() {
  if (enabled) Logger::Instance().Log(level, tag, stream.str());
}

}  // namespace osmerel
