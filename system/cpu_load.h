// Who else uses the CPUs: two readings of /proc/stat and /proc/<pid>/stat
// under the system root, some time apart, and what the processes did between
// them. The reader is tolerant (a process that ends between the readings, or
// a line it cannot parse, is left out); the arithmetic is pure, so a test can
// hand it two fixture trees instead of waiting.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace boardstate {

struct ProcessTicks {
  std::int64_t pid = 0;
  std::string comm;        // as in /proc/<pid>/stat, without the parentheses
  std::int64_t ticks = 0;  // utime + stime, in clock ticks
};

struct CpuReading {
  // The first line of /proc/stat: all CPUs' ticks, and those that were busy
  // (everything but idle and iowait).
  std::optional<std::int64_t> total_ticks;
  std::optional<std::int64_t> busy_ticks;
  std::vector<ProcessTicks> processes;  // sorted by pid
};

CpuReading ReadCpuReading(const std::string& root);

struct CpuLoad {
  // Busy time of every process but `own_pid`, in percent of all CPUs' time
  // between the readings (0..100).
  double others_percent = 0;
  // The process other than `own_pid` that used most, with its own share in
  // percent of all CPUs' time; empty comm when none used any.
  std::string busiest_comm;
  std::int64_t busiest_pid = 0;
  double busiest_percent = 0;
};

// Nothing when either reading lacks /proc/stat or no time passed between them.
std::optional<CpuLoad> LoadBetween(const CpuReading& before, const CpuReading& after,
                                   std::int64_t own_pid);

// Above this share of all CPUs, other processes take enough from the codecs'
// feeding threads and the post-processing to move the figures.
constexpr double kBusyOthersPercent = 10.0;

// RKBENCH_SYSTEM_ROOT_LATER: a second tree that stands for the board a while
// after the first reading, so that tests need not wait; empty when unset.
std::string LaterSystemRootFromEnvironment();

// One sample of the other processes' CPU use: the first reading when it is
// made, the second when it is finished.
class CpuLoadSample {
 public:
  // `later_root` empty: `root` read again once `interval` has passed.
  CpuLoadSample(std::string root, std::string later_root, std::chrono::milliseconds interval);

  // Waits out what is left of the interval, unless the later tree stands in
  // for it or the first reading found no /proc/stat (nothing to wait for).
  std::optional<CpuLoad> Finish(std::int64_t own_pid) const;

 private:
  std::string root_;
  std::string later_root_;
  std::chrono::steady_clock::time_point due_;
  CpuReading before_;
};

// A share as a whole percentage: "23%".
std::string WholePercent(double percent);

// The WARN text for other processes above kBusyOthersPercent, naming the
// busiest; nothing below it.
std::optional<std::string> BusyBoardWarning(const CpuLoad& load);

}  // namespace boardstate
