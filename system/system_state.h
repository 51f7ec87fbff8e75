// The board's state as the kernel shows it: versions, memory, CPU and device
// clocks with their governors, and thermal zones. Read-only: nothing here
// changes a clock or a governor.
//
// Every read goes through one root folder (root + "/proc/...", "/sys/...",
// "/etc/..."), so a fixture tree can stand in for a board. Each value is read
// on its own and tolerantly: a node that is missing, unreadable, empty, not a
// regular file, larger than 64 KiB or not what it should be leaves its field
// absent; nothing throws. Numbers must be the whole trimmed text of a node;
// a frequency of 0 or below and a temperature of -273000 millidegrees or
// below (what drivers report for a failed sensor) are absent. Texts are kept
// as read, minus trailing newlines and NULs.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace boardstate {

// /sys/devices/system/cpu/cpufreq/policy<N>
struct CpuFreqPolicy {
  std::string name;  // "policy0"
  std::string cpus;  // affected_cpus as written, e.g. "0 1 2 3"; empty when absent
  std::optional<std::string> governor;     // scaling_governor
  std::optional<std::int64_t> cur_khz;     // scaling_cur_freq
  std::optional<std::int64_t> min_khz;     // scaling_min_freq
  std::optional<std::int64_t> max_khz;     // scaling_max_freq
  std::optional<std::int64_t> hw_max_khz;  // cpuinfo_max_freq
};

// /sys/class/devfreq/<name>
struct DevfreqDevice {
  std::string name;  // "27700000.npu", "dmc"
  std::optional<std::string> governor;
  std::optional<std::int64_t> cur_hz, min_hz, max_hz;  // cur_freq, min_freq, max_freq
  std::optional<std::int64_t> hw_max_hz;               // highest of available_frequencies
};

// /sys/class/thermal/thermal_zone<N>
struct ThermalZone {
  std::string name;                             // "thermal_zone0"
  std::optional<std::string> type;              // "soc-thermal", "npu-thermal", ...
  std::optional<std::int64_t> temp_mc;          // millidegrees Celsius
  std::optional<std::int64_t> passive_trip_mc;  // the lowest trip point whose type is "passive"
};

// /proc/meminfo MemTotal, MemAvailable, and the contiguous memory area that
// DMA buffers may come from (CmaTotal, CmaFree; absent on kernels without CMA)
struct MemoryInfo {
  std::optional<std::int64_t> total_kb, available_kb;
  std::optional<std::int64_t> cma_total_kb, cma_free_kb;
};

struct SystemState {
  std::optional<std::string> board_model;  // /proc/device-tree/model
  std::vector<std::string> compatible;     // /proc/device-tree/compatible, NUL-separated
  // /proc/sys/kernel/ostype, osrelease and version joined by spaces (those
  // that could be read): "Linux 6.1.75 #1 SMP ..."
  std::optional<std::string> kernel;
  // PRETTY_NAME of /etc/os-release (else /usr/lib/os-release), unquoted as a
  // shell would.
  std::optional<std::string> os;
  MemoryInfo memory;
  std::vector<CpuFreqPolicy> cpufreq;  // sorted by policy number
  std::vector<DevfreqDevice> devfreq;  // sorted by name
  std::vector<ThermalZone> thermal;    // sorted by zone number
};

using NamedValues = std::vector<std::pair<std::string, std::optional<std::int64_t>>>;

// Frequencies and temperatures only: what is sampled around each measurement
// (cheap; no board, os or memory). Names and order are those of SystemState.
struct StateSample {
  NamedValues cpufreq_khz;  // policy name -> scaling_cur_freq
  NamedValues devfreq_hz;   // device name -> cur_freq
  NamedValues thermal_mc;   // zone name -> temp
};

// RKBENCH_SYSTEM_ROOT when set and not empty, else "/". Tests point it at a
// fixture tree.
std::string SystemRootFromEnvironment();

class SystemReader {
 public:
  explicit SystemReader(std::string root);

  SystemState ReadState() const;
  StateSample ReadSample() const;
  MemoryInfo ReadMemory() const;

 private:
  // Without trailing slashes, so that "/" becomes "" and paths join as
  // root_ + "/sys/...".
  std::string root_;
};

}  // namespace boardstate
