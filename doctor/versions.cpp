#include "doctor/versions.h"

#include <cctype>
#include <climits>

namespace rkdoctor {
namespace {

bool IsDigit(char c) { return std::isdigit(static_cast<unsigned char>(c)) != 0; }

}  // namespace

std::optional<DottedVersion> ParseDottedVersion(const std::string& text) {
  size_t at = 0;
  while (at < text.size() && !IsDigit(text[at])) ++at;
  if (at == text.size()) return std::nullopt;
  DottedVersion version;
  for (;;) {
    long part = 0;
    while (at < text.size() && IsDigit(text[at])) {
      const long digit = text[at] - '0';
      part = part > (LONG_MAX - digit) / 10 ? LONG_MAX : part * 10 + digit;
      ++at;
    }
    version.push_back(part);
    // Another part only when a digit follows the dot: "v1.2." ends at 1.2.
    if (at + 1 < text.size() && text[at] == '.' && IsDigit(text[at + 1])) {
      ++at;
      continue;
    }
    return version;
  }
}

int CompareVersions(const DottedVersion& a, const DottedVersion& b) {
  const size_t parts = a.size() > b.size() ? a.size() : b.size();
  for (size_t i = 0; i < parts; ++i) {
    const long left = i < a.size() ? a[i] : 0;
    const long right = i < b.size() ? b[i] : 0;
    if (left != right) return left < right ? -1 : 1;
  }
  return 0;
}

std::string VersionText(const DottedVersion& version) {
  std::string text;
  for (size_t i = 0; i < version.size(); ++i) {
    if (i > 0) text += '.';
    text += std::to_string(version[i]);
  }
  return text;
}

}  // namespace rkdoctor
