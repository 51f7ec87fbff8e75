#include "platform/emulated/fault/fault_injection.h"

#include <cstdio>
#include <cstdlib>
#include <map>
#include <mutex>

namespace rkemu {
namespace {

struct ArmedPoint {
  FaultMode mode = FaultMode::kOnce;
  long calls_left = 1;  // for kOnce and kNth: fire when this reaches zero
  long fired = 0;
};

struct FaultTable {
  std::mutex mutex;
  std::map<std::string, ArmedPoint, std::less<>> points;
  bool environment_read = false;
};

FaultTable& Table() {
  static FaultTable table;
  return table;
}

void ArmLocked(FaultTable& table, const std::string& point, FaultMode mode, long nth) {
  ArmedPoint armed;
  armed.mode = mode;
  armed.calls_left = mode == FaultMode::kNth ? (nth < 1 ? 1 : nth) : 1;
  table.points[point] = armed;
}

bool ParseMode(const std::string& text, FaultMode* mode, long* nth) {
  if (text.empty() || text == "once") {
    *mode = FaultMode::kOnce;
    *nth = 1;
    return true;
  }
  if (text == "always") {
    *mode = FaultMode::kAlways;
    return true;
  }
  char* end = nullptr;
  long value = std::strtol(text.c_str(), &end, 10);
  if (end == text.c_str() || *end != '\0' || value < 1) return false;
  *mode = FaultMode::kNth;
  *nth = value;
  return true;
}

struct ParsedEntry {
  std::string point;
  FaultMode mode;
  long nth;
};

bool ParseSpec(const std::string& text, std::vector<ParsedEntry>* entries, std::string* error) {
  size_t start = 0;
  while (start <= text.size()) {
    size_t comma = text.find(',', start);
    if (comma == std::string::npos) comma = text.size();
    std::string entry = text.substr(start, comma - start);
    start = comma + 1;
    if (entry.empty()) continue;
    size_t equals = entry.find('=');
    ParsedEntry parsed{entry.substr(0, equals), FaultMode::kOnce, 1};
    std::string mode = equals == std::string::npos ? "" : entry.substr(equals + 1);
    if (parsed.point.empty() || !ParseMode(mode, &parsed.mode, &parsed.nth)) {
      if (error) *error = "bad fault entry '" + entry + "' (expected point[=once|always|N])";
      return false;
    }
    entries->push_back(parsed);
  }
  return true;
}

// Called with the table locked.
void ReadEnvironmentOnce(FaultTable& table) {
  if (table.environment_read) return;
  table.environment_read = true;
  const char* text = std::getenv("RKBENCH_EMU_FAULTS");
  if (text == nullptr || *text == '\0') return;
  std::vector<ParsedEntry> entries;
  std::string error;
  if (!ParseSpec(text, &entries, &error)) {
    std::fprintf(stderr, "RKBENCH_EMU_FAULTS ignored: %s\n", error.c_str());
    return;
  }
  for (const ParsedEntry& entry : entries) ArmLocked(table, entry.point, entry.mode, entry.nth);
}

}  // namespace

void ArmFault(const std::string& point, FaultMode mode, long nth) {
  FaultTable& table = Table();
  std::lock_guard<std::mutex> lock(table.mutex);
  ReadEnvironmentOnce(table);
  ArmLocked(table, point, mode, nth);
}

void DisarmFault(const std::string& point) {
  FaultTable& table = Table();
  std::lock_guard<std::mutex> lock(table.mutex);
  table.points.erase(point);
}

void ClearFaults() {
  FaultTable& table = Table();
  std::lock_guard<std::mutex> lock(table.mutex);
  table.points.clear();
  table.environment_read = true;
}

bool ShouldFail(const char* point) {
  FaultTable& table = Table();
  std::lock_guard<std::mutex> lock(table.mutex);
  ReadEnvironmentOnce(table);
  if (table.points.empty()) return false;
  auto found = table.points.find(point);
  if (found == table.points.end()) return false;
  ArmedPoint& armed = found->second;
  bool fire = armed.mode == FaultMode::kAlways || armed.calls_left == 1;
  if (armed.mode != FaultMode::kAlways && armed.calls_left > 0) --armed.calls_left;
  if (fire) ++armed.fired;
  return fire;
}

long FaultFireCount(const std::string& point) {
  FaultTable& table = Table();
  std::lock_guard<std::mutex> lock(table.mutex);
  auto found = table.points.find(point);
  return found == table.points.end() ? 0 : found->second.fired;
}

bool ArmFaultsFromSpec(const std::string& text, std::string* error) {
  std::vector<ParsedEntry> entries;
  if (!ParseSpec(text, &entries, error)) return false;
  FaultTable& table = Table();
  std::lock_guard<std::mutex> lock(table.mutex);
  ReadEnvironmentOnce(table);
  for (const ParsedEntry& entry : entries) ArmLocked(table, entry.point, entry.mode, entry.nth);
  return true;
}

std::vector<std::string> ArmedFaults() {
  FaultTable& table = Table();
  std::lock_guard<std::mutex> lock(table.mutex);
  ReadEnvironmentOnce(table);
  std::vector<std::string> names;
  for (const auto& entry : table.points) names.push_back(entry.first);
  return names;
}

}  // namespace rkemu
