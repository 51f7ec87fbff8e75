#include "runcore/report_output.h"

#include <unistd.h>

#include <fstream>

namespace tarnwick {

std::string JoinPath(const std::string& base, const std::string& leaf) {
  if (base.empty()) return leaf;
  if (leaf.empty()) return base;
  if (base.back() == '/') return base + leaf;
  return base + "/" + leaf;
}

std::string CurrentWorkingDirectory() {
  char buffer[4096];
  if (getcwd(buffer, sizeof(buffer)) == nullptr) return ".";
  return buffer;
}

std::string AbsolutePath(const std::string& path) {
  if (!path.empty() && path[0] == '/') return path;
  return JoinPath(CurrentWorkingDirectory(), path);
}

std::string CsvEscape(const std::string& field) {
  if (field.find_first_of(",\"\n") == std::string::npos) return field;
  std::string quoted;
  quoted.reserve(field.size() + 2);
  quoted += '"';
  for (char c : field) {
    if (c == '"') quoted += '"';
    quoted += c;
  }
  quoted += '"';
  return quoted;
}

bool WriteTextFile(const std::string& path, const std::string& content) {
  std::ofstream file(path, std::ios::out | std::ios::binary | std::ios::trunc);
  if (!file.is_open()) return false;
  file.write(content.data(), static_cast<std::streamsize>(content.size()));
  // Small texts sit in the stream buffer until close; a full disk shows only
  // when that buffer is flushed, so the close decides the result too.
  file.close();
  return !file.fail();
}

}  // namespace tarnwick
