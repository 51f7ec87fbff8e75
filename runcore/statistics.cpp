#include "runcore/statistics.h"

#include <time.h>

#include <algorithm>
#include <cmath>
#include <numeric>

namespace tarnwick {
namespace {

std::uint64_t SumUs(const std::vector<std::uint64_t>& samples_us) {
  return std::accumulate(samples_us.begin(), samples_us.end(), std::uint64_t{0});
}

}  // namespace

std::uint64_t LatencySampleUs(std::chrono::steady_clock::time_point start,
                              std::chrono::steady_clock::time_point end) {
  const auto elapsed_ns = std::chrono::duration_cast<std::chrono::nanoseconds>(end - start).count();
  // The steady clock does not go back, but swapped arguments must not wrap
  // into a latency of centuries.
  if (elapsed_ns <= 0) return 0;
  return static_cast<std::uint64_t>(elapsed_ns) / 1000;
}

double MeanLatencyMs(const std::vector<std::uint64_t>& samples_us) {
  if (samples_us.empty()) return 0.0;
  return static_cast<double>(SumUs(samples_us)) / 1000.0 / static_cast<double>(samples_us.size());
}

double PercentileMs(std::vector<std::uint64_t> samples_us, double percentile) {
  if (samples_us.empty()) return 0.0;
  std::sort(samples_us.begin(), samples_us.end());
  const std::size_t last = samples_us.size() - 1;
  const double rank = static_cast<double>(last) * percentile;
  // A percentile outside [0, 1] (or NaN) must not index past the samples.
  std::size_t index = 0;
  if (rank >= static_cast<double>(last)) {
    index = last;
  } else if (rank > 0.0) {
    index = static_cast<std::size_t>(std::llround(rank));
  }
  return static_cast<double>(samples_us[index]) / 1000.0;
}

double WallClockRate(std::uint64_t measured_count,
                     std::chrono::steady_clock::time_point window_start,
                     std::chrono::steady_clock::time_point window_end) {
  const std::int64_t span_ns =
      std::chrono::duration_cast<std::chrono::nanoseconds>(window_end - window_start).count();
  const double span_s = static_cast<double>(span_ns) / 1e9;
  if (span_s <= 0.0) return 0.0;
  return static_cast<double>(measured_count) / span_s;
}

double LatencySumRate(const std::vector<std::uint64_t>& samples_us) {
  const std::uint64_t sum_us = SumUs(samples_us);
  if (sum_us == 0) return 0.0;
  return static_cast<double>(samples_us.size()) * 1e6 / static_cast<double>(sum_us);
}

std::int64_t ProcessCpuTimeNs() {
  timespec now{};
  if (clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &now) != 0) return 0;
  return static_cast<std::int64_t>(now.tv_sec) * 1000000000 + now.tv_nsec;
}

double CpuMsPerFrame(std::int64_t start_ns, std::int64_t end_ns, std::uint64_t frames) {
  if (frames == 0 || end_ns < start_ns) return 0.0;
  return static_cast<double>(end_ns - start_ns) / 1e6 / static_cast<double>(frames);
}

Spread SpreadOf(std::vector<double> values) {
  Spread spread;
  if (values.empty()) return spread;
  const double count = static_cast<double>(values.size());
  spread.mean = std::accumulate(values.begin(), values.end(), 0.0) / count;
  std::sort(values.begin(), values.end());
  const std::size_t middle = values.size() / 2;
  spread.median =
      values.size() % 2 == 1 ? values[middle] : (values[middle - 1] + values[middle]) / 2;
  if (values.size() < 2) return spread;
  double squares = 0.0;
  for (const double value : values) squares += (value - spread.mean) * (value - spread.mean);
  spread.stddev = std::sqrt(squares / (count - 1.0));
  if (spread.mean != 0.0) spread.cv = spread.stddev / spread.mean;
  return spread;
}

}  // namespace tarnwick
