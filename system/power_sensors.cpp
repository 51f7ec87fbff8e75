#include "system/power_sensors.h"

#include <algorithm>
#include <cstdint>
#include <map>
#include <utility>

#include "system/internal/device_folders.h"
#include "system/internal/folder_entries.h"
#include "system/internal/node_file.h"
#include "system/internal/warning_text.h"

namespace boardstate {
namespace {

using internal::ReadTextNode;

struct FoundChannel {
  std::int64_t index = 0;  // k of its files, what an unlabelled name shows
  PowerSensors::Channel files;
  std::optional<std::string> label;
};

struct FoundDevice {
  std::string folder;  // "hwmon3"
  std::string name;
  std::vector<FoundChannel> channels;
};

// The k of every `<prefix><k><suffix>` among `entries`, ascending.
std::vector<std::int64_t> Indices(const std::vector<std::string>& entries, const char* prefix,
                                  const char* suffix) {
  std::vector<std::int64_t> indices;
  for (const std::string& entry : entries) {
    if (const auto index = internal::NumberBetween(entry, prefix, suffix))
      indices.push_back(*index);
  }
  std::sort(indices.begin(), indices.end());
  return indices;
}

std::string NodePath(const std::string& device, const char* kind, std::int64_t index,
                     const char* suffix) {
  return device + "/" + kind + std::to_string(index) + suffix;
}

std::optional<std::string> Label(const std::string& device, const char* kind, std::int64_t index) {
  const std::optional<std::string> label = ReadTextNode(NodePath(device, kind, index, "_label"));
  if (!label) return std::nullopt;
  return internal::Printable(*label);
}

std::vector<FoundChannel> PowerChannels(const std::string& device,
                                        const std::vector<std::int64_t>& indices) {
  std::vector<FoundChannel> channels;
  for (const std::int64_t k : indices) {
    channels.push_back(
        {k, {NodePath(device, "power", k, "_input"), ""}, Label(device, "power", k)});
  }
  return channels;
}

FoundChannel PairChannel(const std::string& device, std::int64_t in, std::int64_t curr) {
  std::optional<std::string> label = Label(device, "in", in);
  if (!label) label = Label(device, "curr", curr);
  return {in,
          {NodePath(device, "in", in, "_input"), NodePath(device, "curr", curr, "_input")},
          std::move(label)};
}

std::vector<FoundChannel> PairedChannels(const std::string& device,
                                         const std::vector<std::int64_t>& in,
                                         const std::vector<std::int64_t>& curr) {
  // A driver that numbers its one voltage and one current differently
  // (in0 and curr1) still measures one rail with them.
  if (in.size() == 1 && curr.size() == 1) return {PairChannel(device, in[0], curr[0])};
  std::vector<FoundChannel> channels;
  for (const std::int64_t k : in) {
    if (std::binary_search(curr.begin(), curr.end(), k)) {
      channels.push_back(PairChannel(device, k, k));
    }
  }
  return channels;
}

FoundDevice ReadDevice(const std::string& folder, const std::string& name) {
  const std::string device = folder + "/" + name;
  const std::vector<std::string> entries = internal::EntryNames(device);
  FoundDevice found;
  found.folder = name;
  found.name = internal::Printable(ReadTextNode(device + "/name").value_or(name));
  const std::vector<std::int64_t> power = Indices(entries, "power", "_input");
  found.channels = !power.empty() ? PowerChannels(device, power)
                                  : PairedChannels(device, Indices(entries, "in", "_input"),
                                                   Indices(entries, "curr", "_input"));
  return found;
}

bool AllDistinct(std::vector<std::string> names) {
  std::sort(names.begin(), names.end());
  return std::adjacent_find(names.begin(), names.end()) == names.end();
}

// What follows the device's part of each channel's name: nothing for a lone
// unlabelled channel, else the label, or power<k> when labels would not tell
// the channels apart.
std::vector<std::string> ChannelParts(const std::vector<FoundChannel>& channels) {
  if (channels.size() == 1 && !channels[0].label) return {""};
  std::vector<std::string> numbered;
  std::vector<std::string> labelled;
  for (const FoundChannel& channel : channels) {
    numbered.push_back("power" + std::to_string(channel.index));
    labelled.push_back(channel.label.value_or(numbered.back()));
  }
  return AllDistinct(labelled) ? labelled : numbered;
}

std::string DisplayName(const std::string& device, const std::string& channel) {
  return channel.empty() ? device : device + " " + channel;
}

}  // namespace

PowerSensors::PowerSensors(const std::string& root) {
  std::string base = root;
  while (!base.empty() && base.back() == '/') base.pop_back();
  const std::string folder = base + "/sys/class/hwmon";
  std::vector<FoundDevice> devices;
  std::map<std::string, int> devices_named;
  for (const std::string& name : internal::DeviceNames(folder, "hwmon")) {
    FoundDevice device = ReadDevice(folder, name);
    if (device.channels.empty()) continue;
    ++devices_named[device.name];
    devices.push_back(std::move(device));
  }
  for (const FoundDevice& device : devices) {
    const std::string device_part =
        devices_named[device.name] > 1 ? device.name + " (" + device.folder + ")" : device.name;
    const std::vector<std::string> channel_parts = ChannelParts(device.channels);
    for (std::size_t i = 0; i < device.channels.size(); ++i) {
      channels_.push_back(device.channels[i].files);
      names_.push_back(DisplayName(device_part, channel_parts[i]));
    }
  }
}

namespace {

std::optional<std::int64_t> ReadNonNegative(const std::string& path) {
  const std::optional<std::int64_t> value = internal::ReadIntegerNode(path);
  if (value && *value >= 0) return value;
  return std::nullopt;
}

std::optional<double> ReadChannelWatts(const PowerSensors::Channel& channel) {
  const std::optional<std::int64_t> first = ReadNonNegative(channel.first);
  if (!first) return std::nullopt;
  // power<k>_input is in microwatts.
  if (channel.second.empty()) return static_cast<double>(*first) / 1e6;
  // Millivolts times milliamperes: microwatts again.
  const std::optional<std::int64_t> current = ReadNonNegative(channel.second);
  if (!current) return std::nullopt;
  return static_cast<double>(*first) * static_cast<double>(*current) / 1e6;
}

}  // namespace

std::vector<std::optional<double>> PowerSensors::ReadWatts() const {
  std::vector<std::optional<double>> watts;
  watts.reserve(channels_.size());
  for (const Channel& channel : channels_) watts.push_back(ReadChannelWatts(channel));
  return watts;
}

PowerTally::PowerTally(std::size_t channels) : channels_(channels) {}

void PowerTally::Add(const std::vector<std::optional<double>>& watts) {
  const std::size_t count = std::min(watts.size(), channels_.size());
  for (std::size_t i = 0; i < count; ++i) {
    if (!watts[i]) continue;
    Channel& channel = channels_[i];
    channel.peak = channel.count == 0 ? *watts[i] : std::max(channel.peak, *watts[i]);
    channel.sum += *watts[i];
    ++channel.count;
  }
}

std::optional<double> PowerTally::Mean(std::size_t channel) const {
  if (channel >= channels_.size() || channels_[channel].count == 0) return std::nullopt;
  return channels_[channel].sum / static_cast<double>(channels_[channel].count);
}

std::optional<double> PowerTally::Peak(std::size_t channel) const {
  if (channel >= channels_.size() || channels_[channel].count == 0) return std::nullopt;
  return channels_[channel].peak;
}

void PowerTally::Reset() {
  for (Channel& channel : channels_) channel = Channel{};
}

}  // namespace boardstate
