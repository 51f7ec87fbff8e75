#include "media/internal/debug_event_reporter.h"

#include <fcntl.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <deque>
#include <fstream>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "common/logger.h"

extern char** environ;

namespace velkari {
namespace {

using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;

constexpr milliseconds kPostBound{kDebugEventMaxSeconds * 1000};
// A drain starts no post with less time than this left of it.
constexpr milliseconds kShortestPost{100};
std::atomic<int> poster_nice{kDebugPosterNice};

std::string LowerAscii(const char* text) {
  std::string lower(text);
  for (char& c : lower) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return lower;
}

std::string ComposeBody(const std::string& session, const char* hypothesis_id, const char* location,
                        const std::string& msg, const std::string& data) {
  return "{\"sessionId\":\"" + EscapeForJson(session) +
         "\",\"runId\":\"pre-fix\",\"hypothesisId\":\"" + EscapeForJson(hypothesis_id) +
         "\",\"location\":\"" + EscapeForJson(location) + "\",\"msg\":\"" + EscapeForJson(msg) +
         "\",\"data\":" + data + "}";
}

// Whole milliseconds as curl's decimal seconds, whatever the locale: "1.250".
std::string CurlSeconds(milliseconds time) {
  const long long ms = std::max<long long>(time.count(), 1);
  char text[32];
  std::snprintf(text, sizeof text, "%lld.%03lld", ms / 1000, ms % 1000);
  return text;
}

// What the poster starts curl with, taken on the thread that raised the
// first event: the poster itself never reads the environment, which other
// threads may be changing.
struct CurlLaunch {
  std::string path;  // empty when no curl is on the PATH
  std::vector<std::string> environment;
};

CurlLaunch TakeCurlLaunch() {
  CurlLaunch launch;
  for (char** entry = environ; entry != nullptr && *entry != nullptr; ++entry) {
    launch.environment.emplace_back(*entry);
  }
  const char* search = std::getenv("PATH");
  std::string dirs = search != nullptr ? search : "/usr/local/bin:/usr/bin:/bin";
  size_t start = 0;
  for (;;) {
    const size_t end = dirs.find(':', start);
    std::string dir =
        dirs.substr(start, end == std::string::npos ? std::string::npos : end - start);
    if (dir.empty()) dir = ".";
    if (dir[0] != '/') {
      char cwd[4096];
      if (getcwd(cwd, sizeof cwd) != nullptr) dir = std::string(cwd) + "/" + dir;
    }
    const std::string candidate = dir + "/curl";
    if (access(candidate.c_str(), X_OK) == 0) {
      launch.path = candidate;
      break;
    }
    if (end == std::string::npos) break;
    start = end + 1;
  }
  return launch;
}

// The address comes from a settings file, so it never passes through a shell
// and can never be read as an option or the body as a file name: curl gets an
// argument vector, the address behind --url and the body behind --data-raw.
// True when the collector answered within `max_time`.
bool PostWithCurl(const CurlLaunch& launch, const std::string& url, const std::string& body,
                  milliseconds max_time) {
  if (launch.path.empty()) return false;
  std::vector<std::string> args = {"curl",       "-s",
                                   "-X",         "POST",
                                   "--proto",    "=http,https",
                                   "--max-time", CurlSeconds(max_time),
                                   "-H",         "Content-Type: application/json",
                                   "--data-raw", body,
                                   "--url",      url};
  std::vector<char*> argv;
  for (std::string& arg : args) argv.push_back(arg.data());
  argv.push_back(nullptr);
  std::vector<char*> envp;
  for (const std::string& entry : launch.environment)
    envp.push_back(const_cast<char*>(entry.c_str()));
  envp.push_back(nullptr);

  posix_spawn_file_actions_t actions;
  if (posix_spawn_file_actions_init(&actions) != 0) return false;
  for (int fd = 0; fd <= 2; ++fd) {
    posix_spawn_file_actions_addopen(&actions, fd, "/dev/null", fd == 0 ? O_RDONLY : O_WRONLY, 0);
  }
  pid_t pid = -1;
  const int spawned =
      posix_spawn(&pid, launch.path.c_str(), &actions, nullptr, argv.data(), envp.data());
  posix_spawn_file_actions_destroy(&actions);
  if (spawned != 0) return false;
  int status = 0;
  pid_t waited;
  while ((waited = waitpid(pid, &status, 0)) < 0 && errno == EINTR) {
  }
  return waited == pid && WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

struct PendingEvent {
  std::string url;
  std::string body;
};

// The process's one queue of events and the thread that posts them. Made on
// the first event and never destroyed, so that decoders still running while
// the process exits find it; at exit it drains with a bound and stops.
class DebugEventChannel {
 public:
  static DebugEventChannel& Instance() {
    static DebugEventChannel* const channel = new DebugEventChannel;
    return *channel;
  }

  void Raise(PendingEvent event) {
    std::lock_guard<std::mutex> lock(mutex_);
    ++counts_.raised;
    // After the exit drain, or in a forked child that has no poster.
    if (stopped_ || (started_ && getpid() != owner_)) {
      ++counts_.dropped;
      return;
    }
    last_url_ = event.url;
    if (queue_.size() >= kDebugEventQueueCapacity) {
      queue_.pop_front();
      ++counts_.dropped;
    }
    queue_.push_back(std::move(event));
    if (!started_ && !StartLocked()) return;
    work_.notify_one();
  }

  DebugEventCounts Counts() {
    std::lock_guard<std::mutex> lock(mutex_);
    return counts_;
  }

  bool Drain(milliseconds limit) {
    std::lock_guard<std::mutex> one_drain_at_a_time(drain_mutex_);
    std::unique_lock<std::mutex> lock(mutex_);
    draining_ = true;
    drain_deadline_ = Clock::now() + limit;
    work_.notify_all();
    const bool settled =
        settled_.wait_until(lock, drain_deadline_, [&] { return queue_.empty() && !posting_; });
    DropQueuedLocked();
    draining_ = false;
    work_.notify_all();
    return settled;
  }

 private:
  DebugEventChannel() = default;

  // The poster thread, and the exit drain that stops it.
  bool StartLocked() {
    started_ = true;
    owner_ = getpid();
    launch_ = TakeCurlLaunch();
    try {
      thread_ = std::thread([this] { Run(); });
    } catch (...) {
      stopped_ = true;
      DropQueuedLocked();
      return false;
    }
    std::atexit(&DebugEventChannel::StopAtExit);
    return true;
  }

  void DropQueuedLocked() {
    counts_.dropped += queue_.size();
    queue_.clear();
  }

  void Run() {
    setpriority(PRIO_PROCESS, static_cast<id_t>(syscall(SYS_gettid)), poster_nice.load());
    std::unique_lock<std::mutex> lock(mutex_);
    for (;;) {
      work_.wait(lock, [&] { return stopped_ || !queue_.empty(); });
      if (stopped_) break;
      milliseconds bound = kPostBound;
      if (draining_) {
        const auto left = std::chrono::duration_cast<milliseconds>(drain_deadline_ - Clock::now());
        if (left < kShortestPost) {
          // Too late to post: the drain drops what is queued when it ends.
          work_.wait(lock, [&] { return stopped_ || !draining_; });
          continue;
        }
        bound = std::min(bound, left);
      }
      PendingEvent event = std::move(queue_.front());
      queue_.pop_front();
      posting_ = true;
      lock.unlock();
      const bool answered = PostWithCurl(launch_, event.url, event.body, bound);
      lock.lock();
      posting_ = false;
      ++(answered ? counts_.answered : counts_.unanswered);
      if (queue_.empty()) settled_.notify_all();
    }
    DropQueuedLocked();
  }

  static void StopAtExit() {
    DebugEventChannel& channel = Instance();
    {
      std::lock_guard<std::mutex> lock(channel.mutex_);
      if (channel.stopped_ || getpid() != channel.owner_) return;
    }
    channel.Drain(kPostBound);
    std::string url;
    {
      std::lock_guard<std::mutex> lock(channel.mutex_);
      channel.stopped_ = true;
      channel.DropQueuedLocked();
      channel.work_.notify_all();
      url = channel.last_url_;
    }
    // Every post started was bounded by the drain's deadline, now passed.
    channel.thread_.join();
    const DebugEventCounts counts = channel.Counts();
    if (counts.unanswered + counts.dropped == 0) return;
    osmerel::LogMessage(osmerel::Logger::kWarn, "APP", false).stream
        << "Decoder debug events not delivered to " << url << ": " << counts.dropped << " of "
        << counts.raised << " dropped unsent, " << counts.unanswered
        << " posted without an answer within " << kDebugEventMaxSeconds
        << " s; the decoder never waited for them\n";
  }

  std::mutex mutex_;
  std::condition_variable work_;     // the poster's: queued, stopped, drain ended
  std::condition_variable settled_;  // drains': queue empty and nothing posting
  std::deque<PendingEvent> queue_;
  bool started_ = false;
  bool stopped_ = false;
  bool posting_ = false;
  bool draining_ = false;
  Clock::time_point drain_deadline_;
  pid_t owner_ = 0;
  CurlLaunch launch_;  // set before the poster starts, then only read
  DebugEventCounts counts_;
  std::string last_url_;
  std::thread thread_;
  std::mutex drain_mutex_;
};

}  // namespace

bool DebugReportEnabled() {
  const char* value = std::getenv("RK3576_MPP_DEBUG_REPORT");
  if (value == nullptr) return false;
  const std::string lower = LowerAscii(value);
  return lower == "1" || lower == "true" || lower == "yes" || lower == "on";
}

void ReportDebugEvent(const char* hypothesis_id, const char* location, const std::string& msg,
                      const std::string& data) {
  if (!DebugReportEnabled()) return;
  PendingEvent event;
  event.url = LoadDebugEnvValue("DEBUG_SERVER_URL", kDefaultDebugServerUrl);
  const std::string session = LoadDebugEnvValue("DEBUG_SESSION_ID", "mpp-decode-hang");
  event.body = ComposeBody(session, hypothesis_id, location, msg, data);
  DebugEventChannel::Instance().Raise(std::move(event));
}

void SetDebugPosterNice(int nice) { poster_nice = nice; }

DebugEventCounts GetDebugEventCounts() { return DebugEventChannel::Instance().Counts(); }

bool DrainDebugEvents(milliseconds limit) { return DebugEventChannel::Instance().Drain(limit); }

std::string LoadDebugEnvValue(const char* key, const char* default_value) {
  std::ifstream file(kDebugSettingsFile, std::ios::binary);
  if (!file) return default_value;
  const std::string prefix = std::string(key) + "=";
  std::string line;
  while (std::getline(file, line)) {
    if (line.compare(0, prefix.size(), prefix) == 0) return line.substr(prefix.size());
  }
  return default_value;
}

std::string EscapeForJson(const std::string& text) {
  std::string escaped;
  escaped.reserve(text.size() + 8);
  for (unsigned char c : text) {
    switch (c) {
      case '\t':
        escaped += "\\t";
        break;
      case '\n':
        escaped += "\\n";
        break;
      case '\r':
        escaped += "\\r";
        break;
      case '"':
        escaped += "\\\"";
        break;
      case '\\':
        escaped += "\\\\";
        break;
      default:
        // Other control characters are not allowed raw inside a JSON string.
        if (c < 0x20) {
          char code[8];
          std::snprintf(code, sizeof code, "\\u%04x", c);
          escaped += code;
        } else {
          escaped += static_cast<char>(c);
        }
    }
  }
  return escaped;
}

std::string EscapeForShellSingleQuotes(const std::string& text) {
  std::string escaped;
  escaped.reserve(text.size());
  for (char c : text) {
    if (c == '\'') {
      escaped += "'\\''";
    } else {
      escaped += c;
    }
  }
  return escaped;
}

}  // namespace velkari
