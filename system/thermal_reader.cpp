#include <string>

#include "system/internal/device_folders.h"
#include "system/internal/folder_entries.h"
#include "system/internal/node_file.h"
#include "system/internal/state_parts.h"

namespace boardstate {
namespace internal {
namespace {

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

// The thermal class also holds cooling_deviceN folders, which are no zones.
const DeviceClass<ThermalZone> kThermalZones = {"/sys/class/thermal", "thermal_zone", ReadZone,
                                                "temp", ReadTemperatureNode};

}  // namespace internal
}  // namespace boardstate
