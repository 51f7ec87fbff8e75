/*
 * Turns the text form of fault settings into a list of point, mode and count, and words the
 * messages for what it refuses. ParseFaultSettings cuts the text at commas, ParseEntry splits an
 * entry at its equals sign, and ParseMode reads the part after it. The result is all or nothing:
 * the first bad entry empties the list. Nothing is armed here; the environment check parses into a
 * list that it throws away.
 */
#include "platform/emulated/fault/fault_settings.h"

#include <algorithm>
#include <cerrno>
#include <cstdlib>

#include "platform/emulated/fault/fault_points.h"

namespace rkemu {
namespace {

constexpr const char* kVariable = "RKBENCH_EMU_FAULTS";

bool ParseMode(const std::string& text, FaultSetting* setting) {
  // Both "point" and "point=" arrive here with an empty mode and mean once.
  if (text.empty() || text == "once") {
    setting->mode = FaultMode::kOnce;
    setting->nth = 1;
    return true;
  }
  if (text == "always") {
    setting->mode = FaultMode::kAlways;
    return true;
  }
  // Digits only: strtol would also take a sign and leading blanks, and it
  // clamps an overflowing N to the largest long, a call that never comes.
  if (!std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; })) {
    return false;
  }
  // strtol sets errno on overflow but does not clear it on success, so an older ERANGE would
  // otherwise reject a good number.
  errno = 0;
  const long value = std::strtol(text.c_str(), nullptr, 10);
  if (errno == ERANGE || value < 1) return false;
  setting->mode = FaultMode::kNth;
  setting->nth = value;
  return true;
}

std::string JoinAlternatives(const std::vector<std::string>& names) {
  std::string text;
  for (size_t i = 0; i < names.size(); ++i) {
    // Three names become "a, b or c", two become "a or b".
    if (i > 0) text += i + 1 == names.size() ? " or " : ", ";
    text += names[i];
  }
  return text;
}

// One entry "point[=mode]"; empty error on success.
std::string ParseEntry(const std::string& entry, FaultSetting* setting) {
  // Without an equals sign, substr(0, npos) takes the whole entry as the point. With several, the
  // first one splits: "a=b=c" has the mode "b=c", which ParseMode refuses.
  const size_t equals = entry.find('=');
  setting->point = entry.substr(0, equals);
  const std::string mode = equals == std::string::npos ? "" : entry.substr(equals + 1);
  if (setting->point.empty() || !ParseMode(mode, setting)) {
    return std::string("Bad entry '") + entry + "' in " + kVariable +
           " (expected point[=once|always|N], N >= 1)";
  }
  if (IsKnownFaultPoint(setting->point)) return "";
  return UnknownFaultPointMessage(setting->point, kVariable);
}

}  // namespace

std::string UnknownFaultPointMessage(const std::string& point, const std::string& where) {
  std::string message = "Unknown fault point '" + point + "' in " + where;
  const std::vector<std::string> closest = ClosestFaultPoints(point);
  if (closest.empty()) {
    return message + "; the points are listed in the READMEs of platform/emulated/{mpp,rknn,rga}";
  }
  return message + "; did you mean " + JoinAlternatives(closest) + "?";
}

bool ParseFaultSettings(const std::string& text, std::vector<FaultSetting>* settings,
                        std::string* error) {
  settings->clear();
  size_t start = 0;
  // The `<=` lets a start equal to the size run one more round with an empty entry, which is
  // skipped. The loop ends because `start` moves to size + 1 after the last entry.
  while (start <= text.size()) {
    size_t comma = text.find(',', start);
    if (comma == std::string::npos) comma = text.size();
    const std::string entry = text.substr(start, comma - start);
    start = comma + 1;
    if (entry.empty()) continue;  // tolerates "a,,b" and a trailing comma
    FaultSetting setting;
    std::string problem = ParseEntry(entry, &setting);
    if (!problem.empty()) {
      settings->clear();
      if (error) *error = std::move(problem);
      return false;
    }
    settings->push_back(setting);
  }
  return true;
}

bool CheckFaultEnvironment(std::string* error) {
  const char* text = std::getenv(kVariable);
  if (text == nullptr) return true;
  std::vector<FaultSetting> settings;
  return ParseFaultSettings(text, &settings, error);
}

}  // namespace rkemu
