// How raw microsecond samples become the reported latencies and rates.
#pragma once

#include <chrono>
#include <cstdint>
#include <vector>

namespace tarnwick {

// The latency of one timed call, in whole microseconds (fraction dropped).
std::uint64_t LatencySampleUs(std::chrono::steady_clock::time_point start,
                              std::chrono::steady_clock::time_point end);

// Mean of the samples in milliseconds; 0 without samples. Summed as integers
// first so that the division happens once, in floating point.
double MeanLatencyMs(const std::vector<std::uint64_t>& samples_us);

// The sample at rank llround((n - 1) * percentile) of the sorted copy, in
// milliseconds; 0 without samples. The caller's vector keeps its order.
double PercentileMs(std::vector<std::uint64_t> samples_us, double percentile);

// Frames per second over the wall-clock window from the start of the first
// measured call to the end of the last one; 0 for an empty or reversed window.
double WallClockRate(std::uint64_t measured_count,
                     std::chrono::steady_clock::time_point window_start,
                     std::chrono::steady_clock::time_point window_end);

// The process's CPU time (all threads) so far, in nanoseconds: read once
// before and once after the measured frames of a run, never inside a timed
// call.
std::int64_t ProcessCpuTimeNs();

// CPU milliseconds per measured frame between two ProcessCpuTimeNs readings;
// 0 without frames or for a reversed pair.
double CpuMsPerFrame(std::int64_t start_ns, std::int64_t end_ns, std::uint64_t frames);

// Frames per second from the summed latencies alone, ignoring the gaps
// between frames; 0 when the samples sum to 0.
double LatencySumRate(const std::vector<std::uint64_t>& samples_us);

// How one figure varies over the passes of a measurement, as Google Benchmark
// computes its aggregates: the sample standard deviation (n - 1), the median
// of an even count as the mean of the middle two, and cv = stddev / mean as a
// fraction. stddev and cv are 0 for fewer than two values, cv also for a zero
// mean.
struct Spread {
  double mean = 0;
  double median = 0;
  double stddev = 0;
  double cv = 0;
};

Spread SpreadOf(std::vector<double> values);

}  // namespace tarnwick
