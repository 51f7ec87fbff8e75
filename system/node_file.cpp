#include "system/internal/node_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>

namespace boardstate {
namespace internal {
namespace {

class FileDescriptor {
 public:
  explicit FileDescriptor(int fd) : fd_(fd) {}
  ~FileDescriptor() {
    if (fd_ >= 0) ::close(fd_);
  }
  FileDescriptor(const FileDescriptor&) = delete;
  FileDescriptor& operator=(const FileDescriptor&) = delete;
  int get() const { return fd_; }

 private:
  int fd_;
};

bool IsBlank(char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f' || c == '\0';
}

}  // namespace

std::optional<std::string> ReadNodeFile(const std::string& path) {
  // O_NONBLOCK: a FIFO must not hold the reader up before it is refused below.
  const FileDescriptor file(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK));
  if (file.get() < 0) return std::nullopt;
  struct stat info {};
  if (::fstat(file.get(), &info) != 0 || !S_ISREG(info.st_mode)) return std::nullopt;
  // procfs and sysfs files report a size of 0 or a page: read to the end.
  std::string content;
  char buffer[4096];
  for (;;) {
    const ssize_t count = ::read(file.get(), buffer, sizeof buffer);
    if (count < 0 && errno == EINTR) continue;
    if (count < 0) return std::nullopt;
    if (count == 0) return content;
    content.append(buffer, static_cast<std::size_t>(count));
    if (content.size() > kMaxNodeBytes) return std::nullopt;
  }
}

std::optional<std::string> ReadTextNode(const std::string& path) {
  std::optional<std::string> text = ReadNodeFile(path);
  if (!text) return std::nullopt;
  while (!text->empty() && (text->back() == '\n' || text->back() == '\0')) text->pop_back();
  if (text->empty()) return std::nullopt;
  return text;
}

std::optional<std::int64_t> ParseInteger(const std::string& text) {
  std::size_t begin = 0;
  std::size_t end = text.size();
  while (begin < end && IsBlank(text[begin])) ++begin;
  while (end > begin && IsBlank(text[end - 1])) --end;
  if (begin == end) return std::nullopt;
  std::int64_t value = 0;
  const char* last = text.data() + end;
  const auto [stop, error] = std::from_chars(text.data() + begin, last, value);
  if (error != std::errc() || stop != last) return std::nullopt;
  return value;
}

std::vector<std::string> SplitText(const std::string& text, const std::string& separators) {
  std::vector<std::string> pieces;
  std::size_t begin = 0;
  for (;;) {
    const std::size_t end = text.find_first_of(separators, begin);
    if (end == std::string::npos) break;
    pieces.push_back(text.substr(begin, end - begin));
    begin = end + 1;
  }
  pieces.push_back(text.substr(begin));
  return pieces;
}

std::optional<std::int64_t> ReadIntegerNode(const std::string& path) {
  const std::optional<std::string> text = ReadNodeFile(path);
  if (!text) return std::nullopt;
  return ParseInteger(*text);
}

std::optional<std::int64_t> ValidFrequency(std::optional<std::int64_t> value) {
  if (value && *value > 0) return value;
  return std::nullopt;
}

std::optional<std::int64_t> ReadFrequencyNode(const std::string& path) {
  return ValidFrequency(ReadIntegerNode(path));
}

std::optional<std::int64_t> ValidTemperature(std::optional<std::int64_t> value) {
  if (value && *value > -273000) return value;
  return std::nullopt;
}

std::optional<std::int64_t> ReadTemperatureNode(const std::string& path) {
  return ValidTemperature(ReadIntegerNode(path));
}

}  // namespace internal
}  // namespace boardstate
