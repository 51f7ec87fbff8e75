#include "system/cpu_load.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <map>
#include <thread>
#include <utility>

#include "system/board_files.h"
#include "system/internal/folder_entries.h"
#include "system/internal/node_file.h"

namespace boardstate {
namespace {

std::vector<std::string> Words(const std::string& text) {
  std::vector<std::string> words;
  for (const std::string& word : internal::SplitText(text, " \t\n")) {
    if (!word.empty()) words.push_back(word);
  }
  return words;
}

// "cpu  4705 356 584 3699 23 23 0 0 0 0": user nice system idle iowait irq
// softirq steal (guest times are already inside user and nice).
void ReadTotals(const std::string& root, CpuReading* reading) {
  const std::optional<std::string> content = ReadBoardText(root, "/proc/stat");
  if (!content) return;
  const std::string first_line = content->substr(0, content->find('\n'));
  const std::vector<std::string> words = Words(first_line);
  if (words.size() < 5 || words[0] != "cpu") return;
  std::int64_t total = 0;
  std::int64_t idle = 0;
  const size_t counted = std::min<size_t>(words.size(), 9);  // up to steal
  for (size_t i = 1; i < counted; ++i) {
    const std::optional<std::int64_t> ticks = internal::ParseInteger(words[i]);
    if (!ticks || *ticks < 0) return;
    total += *ticks;
    if (i == 4 || i == 5) idle += *ticks;
  }
  reading->total_ticks = total;
  reading->busy_ticks = total - idle;
}

// "1234 (my prog) S 1 ... utime stime ...": the name may hold spaces and
// parentheses, so the fields are counted from its last ')'.
std::optional<ProcessTicks> ReadProcess(const std::string& root, std::int64_t pid) {
  const std::optional<std::string> content =
      ReadBoardText(root, "/proc/" + std::to_string(pid) + "/stat");
  if (!content) return std::nullopt;
  const size_t open = content->find('(');
  const size_t close = content->rfind(')');
  if (open == std::string::npos || close == std::string::npos || close < open) return std::nullopt;
  const std::vector<std::string> fields = Words(content->substr(close + 1));
  // fields[0] is the state (field 3 of the line); utime and stime are 14 and 15.
  if (fields.size() < 13) return std::nullopt;
  const std::optional<std::int64_t> utime = internal::ParseInteger(fields[11]);
  const std::optional<std::int64_t> stime = internal::ParseInteger(fields[12]);
  if (!utime || !stime || *utime < 0 || *stime < 0) return std::nullopt;
  return ProcessTicks{pid, content->substr(open + 1, close - open - 1), *utime + *stime};
}

double Percent(std::int64_t part, std::int64_t whole) {
  return 100.0 * static_cast<double>(part) / static_cast<double>(whole);
}

}  // namespace

CpuReading ReadCpuReading(const std::string& root) {
  CpuReading reading;
  ReadTotals(root, &reading);
  for (const std::string& name : ListFolder(root, "/proc")) {
    const std::optional<std::int64_t> pid = internal::NumberBetween(name, "");
    if (!pid || *pid <= 0) continue;
    if (std::optional<ProcessTicks> process = ReadProcess(root, *pid))
      reading.processes.push_back(std::move(*process));
  }
  std::sort(reading.processes.begin(), reading.processes.end(),
            [](const ProcessTicks& a, const ProcessTicks& b) { return a.pid < b.pid; });
  return reading;
}

std::optional<CpuLoad> LoadBetween(const CpuReading& before, const CpuReading& after,
                                   std::int64_t own_pid) {
  if (!before.total_ticks || !after.total_ticks || !before.busy_ticks || !after.busy_ticks)
    return std::nullopt;
  const std::int64_t total = *after.total_ticks - *before.total_ticks;
  if (total <= 0) return std::nullopt;
  std::map<std::int64_t, std::int64_t> start;
  for (const ProcessTicks& process : before.processes) start[process.pid] = process.ticks;

  CpuLoad load;
  std::int64_t own = 0;
  std::int64_t busiest = 0;
  for (const ProcessTicks& process : after.processes) {
    const auto found = start.find(process.pid);
    // A process that started in between counts from zero.
    const std::int64_t used =
        std::max<std::int64_t>(0, process.ticks - (found != start.end() ? found->second : 0));
    if (process.pid == own_pid) {
      own = used;
      continue;
    }
    if (used > busiest) {
      busiest = used;
      load.busiest_comm = process.comm;
      load.busiest_pid = process.pid;
    }
  }
  const std::int64_t busy = *after.busy_ticks - *before.busy_ticks - own;
  load.others_percent = std::clamp(Percent(busy, total), 0.0, 100.0);
  load.busiest_percent = std::clamp(Percent(busiest, total), 0.0, 100.0);
  return load;
}

std::string LaterSystemRootFromEnvironment() {
  const char* later = std::getenv("RKBENCH_SYSTEM_ROOT_LATER");
  return later != nullptr ? later : "";
}

CpuLoadSample::CpuLoadSample(std::string root, std::string later_root,
                             std::chrono::milliseconds interval)
    : root_(std::move(root)),
      later_root_(std::move(later_root)),
      due_(std::chrono::steady_clock::now() + interval),
      before_(ReadCpuReading(root_)) {}

std::optional<CpuLoad> CpuLoadSample::Finish(std::int64_t own_pid) const {
  if (!before_.total_ticks) return std::nullopt;
  if (!later_root_.empty()) return LoadBetween(before_, ReadCpuReading(later_root_), own_pid);
  std::this_thread::sleep_until(due_);
  return LoadBetween(before_, ReadCpuReading(root_), own_pid);
}

std::string WholePercent(double percent) {
  return std::to_string(static_cast<int>(std::lround(percent))) + "%";
}

std::optional<std::string> BusyBoardWarning(const CpuLoad& load) {
  if (load.others_percent <= kBusyOthersPercent) return std::nullopt;
  std::string text = "Board busy before the run: " + WholePercent(load.others_percent) +
                     " of the CPUs used by other processes";
  if (!load.busiest_comm.empty()) {
    text += ", busiest " + load.busiest_comm + " (pid " + std::to_string(load.busiest_pid) + ", " +
            WholePercent(load.busiest_percent) + ")";
  }
  return text;
}

}  // namespace boardstate
