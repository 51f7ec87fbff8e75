#include <string>

#include "system/internal/folder_entries.h"
#include "system/internal/node_file.h"
#include "system/internal/state_parts.h"

namespace boardstate {
namespace internal {
namespace {

std::string ZonesFolder(const std::string& root) { return root + "/sys/class/thermal"; }

// Trip points are numbered from 0 but need not be contiguous: the zone's
// folder is searched for every trip_point_<k>_type.
std::optional<std::int64_t> LowestPassiveTrip(const std::string& zone) {
  std::optional<std::int64_t> lowest;
  for (const std::string& entry : EntryNames(zone)) {
    const auto index = NumberBetween(entry, "trip_point_", "_type");
    if (!index || ReadTextNode(zone + "/" + entry) != "passive") continue;
    const auto temp = ReadTemperatureNode(zone + "/trip_point_" + std::to_string(*index) + "_temp");
    if (temp && (!lowest || *temp < *lowest)) lowest = temp;
  }
  return lowest;
}

ThermalZone ReadZone(const std::string& folder, const std::string& name) {
  const std::string zone = folder + "/" + name;
  ThermalZone result;
  result.name = name;
  result.type = ReadTextNode(zone + "/type");
  result.temp_mc = ReadTemperatureNode(zone + "/temp");
  result.passive_trip_mc = LowestPassiveTrip(zone);
  return result;
}

}  // namespace

std::vector<ThermalZone> ReadThermalZones(const std::string& root) {
  const std::string folder = ZonesFolder(root);
  std::vector<ThermalZone> zones;
  for (const std::string& name : NumberedSubfolderNames(folder, "thermal_zone")) {
    zones.push_back(ReadZone(folder, name));
  }
  return zones;
}

NamedValues ReadThermalCurrent(const std::string& root) {
  const std::string folder = ZonesFolder(root);
  NamedValues values;
  for (const std::string& name : NumberedSubfolderNames(folder, "thermal_zone")) {
    values.emplace_back(name, ReadTemperatureNode(folder + "/" + name + "/temp"));
  }
  return values;
}

}  // namespace internal
}  // namespace boardstate
