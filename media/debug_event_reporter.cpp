#include "media/internal/debug_event_reporter.h"

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

extern char** environ;

namespace velkari {
namespace {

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

// The address comes from a settings file, so it never passes through a shell
// and can never be read as an option or the body as a file name: curl gets an
// argument vector, the address behind --url and the body behind --data-raw.
void PostWithCurl(const std::string& url, const std::string& body) {
  const std::string max_time = std::to_string(kDebugEventMaxSeconds);
  std::vector<std::string> args = {
      "curl",        "-s",         "-X",     "POST", "--proto",
      "=http,https", "--max-time", max_time, "-H",   "Content-Type: application/json",
      "--data-raw",  body,         "--url",  url};
  std::vector<char*> argv;
  for (std::string& arg : args) argv.push_back(arg.data());
  argv.push_back(nullptr);

  posix_spawn_file_actions_t actions;
  if (posix_spawn_file_actions_init(&actions) != 0) return;
  for (int fd = 0; fd <= 2; ++fd) {
    posix_spawn_file_actions_addopen(&actions, fd, "/dev/null", fd == 0 ? O_RDONLY : O_WRONLY, 0);
  }
  pid_t pid = -1;
  const int spawned = posix_spawnp(&pid, "curl", &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  if (spawned != 0) return;
  int status = 0;
  while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
}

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
  const std::string url = LoadDebugEnvValue("DEBUG_SERVER_URL", kDefaultDebugServerUrl);
  const std::string session = LoadDebugEnvValue("DEBUG_SESSION_ID", "mpp-decode-hang");
  PostWithCurl(url, ComposeBody(session, hypothesis_id, location, msg, data));
}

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
