// PRETTY_NAME of os-release(5), whose values follow shell quoting.
#include <string>

#include "system/internal/node_file.h"
#include "system/internal/state_parts.h"

namespace boardstate {
namespace internal {
namespace {

// Within double quotes a backslash escapes only these, as in a shell.
bool EscapableInDoubleQuotes(char c) { return c == '"' || c == '\\' || c == '$' || c == '`'; }

// Each Take* reads on from just past an opening quote, appends the quoted
// text to `value` and returns the index just past the closing quote.
std::size_t TakeSingleQuoted(const std::string& text, std::size_t i, std::string* value) {
  while (i < text.size() && text[i] != '\'') *value += text[i++];
  return i + 1;
}

std::size_t TakeDoubleQuoted(const std::string& text, std::size_t i, std::string* value) {
  while (i < text.size() && text[i] != '"') {
    if (text[i] == '\\' && i + 1 < text.size() && EscapableInDoubleQuotes(text[i + 1])) ++i;
    *value += text[i++];
  }
  return i + 1;
}

// The value of one assignment as a shell would assign it: quotes removed,
// escapes resolved, up to the first unquoted blank.
std::string UnquoteShellValue(const std::string& text) {
  std::string value;
  std::size_t i = 0;
  while (i < text.size() && text[i] != ' ' && text[i] != '\t') {
    if (text[i] == '\'') {
      i = TakeSingleQuoted(text, i + 1, &value);
    } else if (text[i] == '"') {
      i = TakeDoubleQuoted(text, i + 1, &value);
    } else if (text[i] == '\\') {
      if (i + 1 < text.size()) value += text[i + 1];
      i += 2;
    } else {
      value += text[i++];
    }
  }
  return value;
}

// The last assignment wins, as when the file is sourced.
std::optional<std::string> PrettyName(const std::string& content) {
  const std::string key = "PRETTY_NAME=";
  std::optional<std::string> name;
  for (const std::string& line : SplitText(content, "\n")) {
    const std::size_t first = line.find_first_not_of(" \t");
    if (first != std::string::npos && line.compare(first, key.size(), key) == 0) {
      name = UnquoteShellValue(line.substr(first + key.size()));
    }
  }
  if (name && name->empty()) return std::nullopt;
  return name;
}

}  // namespace

std::optional<std::string> ReadOsPrettyName(const std::string& root) {
  std::optional<std::string> content = ReadNodeFile(root + "/etc/os-release");
  if (!content) content = ReadNodeFile(root + "/usr/lib/os-release");
  if (!content) return std::nullopt;
  return PrettyName(*content);
}

}  // namespace internal
}  // namespace boardstate
