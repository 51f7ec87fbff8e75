// The board's power sensors as the hwmon class shows them
// (root + "/sys/class/hwmon/hwmon<N>"), read in watts.
//
// A device's channels are its power<k>_input files (microwatts); a device
// without any has, instead, one channel per index k that has both
// in<k>_input (millivolts) and curr<k>_input (milliamperes), whose product is
// the power; when it has exactly one of each under different indices, those
// two make its one channel. Devices that give no channel (temperatures only,
// fans) are left out.
//
// Display names, unique within a board and stable from run to run:
//   <device>                 the device's only channel, unlabelled
//   <device> <label>         a channel with a label file (power<k>_label; for
//                            a voltage and current pair in<k>_label, else
//                            curr<k>_label)
//   <device> power<k>        an unlabelled channel of a device with several
// where <device> is the device's `name` file (its folder name when it has
// none), followed by " (hwmon<N>)" when another device with channels has the
// same name (hwmon numbers follow probe order, which a kernel or device
// tree change can reorder). A device whose labels repeat, or clash with
// another channel's power<k>, has all its channels named power<k>. The
// kernel's rules keep spaces out of hwmon names, so these names cannot run
// into each other.
//
// Reads are tolerant like the rest of this folder: a value that is missing,
// not a whole number or negative gives no reading; nothing throws.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace boardstate {

// Display name -> watts; nothing for a channel without a reading.
using NamedWatts = std::vector<std::pair<std::string, std::optional<double>>>;

class PowerSensors {
 public:
  // Finds the channels once; later reads look at those files only.
  explicit PowerSensors(const std::string& root);

  bool empty() const { return channels_.empty(); }
  // In hwmon number order, then channel index.
  const std::vector<std::string>& names() const { return names_; }
  // Watts of each channel in names() order; nothing for a channel whose read
  // failed this time.
  std::vector<std::optional<double>> ReadWatts() const;

  // The files of one channel.
  struct Channel {
    std::string first;   // power<k>_input, or in<k>_input of a pair
    std::string second;  // curr<k>_input of a pair; empty for a power file
  };

 private:
  std::vector<Channel> channels_;
  std::vector<std::string> names_;
};

// Mean and peak of each channel over the readings added since the last
// Reset.
class PowerTally {
 public:
  explicit PowerTally(std::size_t channels);
  // Readings beyond the tally's channels are ignored.
  void Add(const std::vector<std::optional<double>>& watts);
  // Nothing when the channel had no reading.
  std::optional<double> Mean(std::size_t channel) const;
  std::optional<double> Peak(std::size_t channel) const;
  void Reset();

 private:
  struct Channel {
    double sum = 0;
    double peak = 0;
    std::size_t count = 0;
  };
  std::vector<Channel> channels_;
};

}  // namespace boardstate
