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

// Never destroyed: a program may exit while a thread it gave up on is still
// inside an emulated call that asks its fault point.
FaultTable& Table() {
  static FaultTable* const table = new FaultTable;
  return *table;
}

void ArmLocked(FaultTable& table, const FaultSetting& setting) {
  ArmedPoint armed;
  armed.mode = setting.mode;
  armed.calls_left = setting.mode == FaultMode::kNth ? (setting.nth < 1 ? 1 : setting.nth) : 1;
  table.points[setting.point] = armed;
}

// Called with the table locked. The benchmark refuses a bad value before it
// starts (CheckFaultEnvironment); other users of the emulator get it reported.
void ReadEnvironmentOnce(FaultTable& table) {
  if (table.environment_read) return;
  table.environment_read = true;
  const char* text = std::getenv("RKBENCH_EMU_FAULTS");
  if (text == nullptr || *text == '\0') return;
  std::vector<FaultSetting> settings;
  std::string error;
  if (!ParseFaultSettings(text, &settings, &error)) {
    std::fprintf(stderr, "RKBENCH_EMU_FAULTS ignored: %s\n", error.c_str());
    return;
  }
  for (const FaultSetting& setting : settings) ArmLocked(table, setting);
}

bool CountCall(FaultTable& table, const std::string& point) {
  auto found = table.points.find(point);
  if (found == table.points.end()) return false;
  ArmedPoint& armed = found->second;
  const bool fire = armed.mode == FaultMode::kAlways || armed.calls_left == 1;
  if (armed.mode != FaultMode::kAlways && armed.calls_left > 0) --armed.calls_left;
  if (fire) ++armed.fired;
  return fire;
}

}  // namespace

bool ArmFault(const std::string& point, FaultMode mode, long nth) {
  if (!IsKnownFaultPoint(point)) return false;
  FaultTable& table = Table();
  std::lock_guard<std::mutex> lock(table.mutex);
  ReadEnvironmentOnce(table);
  ArmLocked(table, FaultSetting{point, mode, nth});
  return true;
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

bool ShouldFail(FaultPoint point) {
  FaultTable& table = Table();
  std::lock_guard<std::mutex> lock(table.mutex);
  ReadEnvironmentOnce(table);
  if (table.points.empty()) return false;
  return CountCall(table, FaultPointName(point));
}

bool ShouldFail(FaultPoint point, unsigned index) {
  FaultTable& table = Table();
  std::lock_guard<std::mutex> lock(table.mutex);
  ReadEnvironmentOnce(table);
  if (table.points.empty()) return false;
  const std::string name = FaultPointName(point);
  // Both are counted, so that "the Nth call" stays true for each.
  const bool any = CountCall(table, name);
  const bool this_index = CountCall(table, name + "." + std::to_string(index));
  return any || this_index;
}

std::size_t FiredKibibytes(FaultPoint point) {
  FaultTable& table = Table();
  std::lock_guard<std::mutex> lock(table.mutex);
  ReadEnvironmentOnce(table);
  const std::string prefix = std::string(FaultPointName(point)) + ".";
  std::size_t kib = 0;
  for (auto it = table.points.lower_bound(prefix);
       it != table.points.end() && it->first.compare(0, prefix.size(), prefix) == 0; ++it) {
    if (CountCall(table, it->first)) kib += std::stoul(it->first.substr(prefix.size()));
  }
  return kib;
}

long FaultFireCount(const std::string& point) {
  FaultTable& table = Table();
  std::lock_guard<std::mutex> lock(table.mutex);
  auto found = table.points.find(point);
  return found == table.points.end() ? 0 : found->second.fired;
}

bool ArmFaultSettings(const std::string& text, std::string* error) {
  std::vector<FaultSetting> settings;
  if (!ParseFaultSettings(text, &settings, error)) return false;
  FaultTable& table = Table();
  std::lock_guard<std::mutex> lock(table.mutex);
  ReadEnvironmentOnce(table);
  for (const FaultSetting& setting : settings) ArmLocked(table, setting);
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

ScopedFault::ScopedFault(std::string point, FaultMode mode, long nth) : point_(std::move(point)) {
  if (ArmFault(point_, mode, nth)) return;
  std::fprintf(stderr, "%s\n", UnknownFaultPointMessage(point_, "ScopedFault").c_str());
  std::abort();
}

}  // namespace rkemu
