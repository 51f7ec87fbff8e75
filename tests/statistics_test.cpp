#include "runcore/statistics.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <limits>
#include <vector>

namespace tarnwick {
namespace {

using Samples = std::vector<std::uint64_t>;
using std::chrono::nanoseconds;
using std::chrono::steady_clock;

TEST(PercentileMs, EmptyAndSingleSample) {
  EXPECT_EQ(PercentileMs({}, 0.95), 0.0);
  EXPECT_EQ(PercentileMs({1500}, 0.95), 1.5);
}

TEST(PercentileMs, SortsACopy) {
  const Samples samples = {5000, 1000, 3000};
  EXPECT_EQ(PercentileMs(samples, 0.95), 5.0);  // llround(1.9) = 2
  EXPECT_EQ(samples, (Samples{5000, 1000, 3000}));
}

TEST(PercentileMs, RankIsRoundedHalfAwayFromZero) {
  // Samples 1000, 2000, ... in reverse order: the result in ms is rank + 1.
  const struct {
    std::size_t count;
    double percentile;
    double expected_ms;
  } cases[] = {
      {2, 0.95, 2.0},     {10, 0.95, 10.0},   {11, 0.95, 11.0}, {20, 0.95, 19.0},
      {120, 0.95, 114.0}, {200, 0.95, 190.0}, {3, 0.25, 2.0},  // rank 0.5 goes up
      {3, 0.75, 3.0},     {5, 0.0, 1.0},      {5, 1.0, 5.0},
  };
  for (const auto& c : cases) {
    Samples samples;
    for (std::size_t i = c.count; i > 0; --i) samples.push_back(i * 1000);
    EXPECT_EQ(PercentileMs(samples, c.percentile), c.expected_ms)
        << c.count << " samples at " << c.percentile;
  }
}

TEST(PercentileMs, OutOfRangePercentileStaysInsideTheSamples) {
  const Samples samples = {3000, 1000, 2000};
  EXPECT_EQ(PercentileMs(samples, 1.5), 3.0);
  EXPECT_EQ(PercentileMs(samples, 1e300), 3.0);
  EXPECT_EQ(PercentileMs(samples, -0.5), 1.0);
  EXPECT_EQ(PercentileMs(samples, std::numeric_limits<double>::quiet_NaN()), 1.0);
}

TEST(MeanLatencyMs, DividesOnceAfterSummingIntegers) {
  EXPECT_EQ(MeanLatencyMs({}), 0.0);
  EXPECT_EQ(MeanLatencyMs({1234}), 1.234);
  EXPECT_DOUBLE_EQ(MeanLatencyMs({999, 1000}), 0.9995);
  EXPECT_DOUBLE_EQ(MeanLatencyMs({1, 2, 2}), 5.0 / 3000.0);
}

TEST(LatencySumRate, FramesPerSecondOfTheSummedLatencies) {
  EXPECT_EQ(LatencySumRate({}), 0.0);
  EXPECT_EQ(LatencySumRate({0, 0, 0}), 0.0);
  EXPECT_EQ(LatencySumRate({500}), 2000.0);
  EXPECT_DOUBLE_EQ(LatencySumRate({1000, 3000, 0}), 750.0);
}

TEST(WallClockRate, CountOverTheWindow) {
  const steady_clock::time_point start{nanoseconds(5'000'000'000)};
  EXPECT_DOUBLE_EQ(WallClockRate(120, start, start + nanoseconds(2'000'000'000)), 60.0);
  EXPECT_DOUBLE_EQ(WallClockRate(1, start, start + nanoseconds(1)), 1e9);
  EXPECT_EQ(WallClockRate(120, start, start), 0.0);
  EXPECT_EQ(WallClockRate(120, start, start - nanoseconds(1)), 0.0);
  EXPECT_EQ(WallClockRate(0, start, start + nanoseconds(1000)), 0.0);
}

TEST(LatencySampleUs, DropsTheFractionOfAMicrosecond) {
  const steady_clock::time_point start{nanoseconds(7'000'000)};
  EXPECT_EQ(LatencySampleUs(start, start), 0u);
  EXPECT_EQ(LatencySampleUs(start, start + nanoseconds(999)), 0u);
  EXPECT_EQ(LatencySampleUs(start, start + nanoseconds(1999)), 1u);
  EXPECT_EQ(LatencySampleUs(start, start + nanoseconds(2'500'000)), 2500u);
  EXPECT_EQ(LatencySampleUs(start, start - nanoseconds(5000)), 0u);
}

TEST(CpuMsPerFrame, SpreadsTheCpuTimeOverTheFrames) {
  const struct {
    std::int64_t start_ns, end_ns;
    std::uint64_t frames;
    double expected;
  } cases[] = {
      {1000000, 7000000, 3, 2.0},
      {5, 5, 4, 0.0},
      {0, 1000000, 0, 0.0},        // no frames measured
      {9000000, 1000000, 2, 0.0},  // a clock that went backwards
  };
  for (const auto& c : cases) {
    EXPECT_DOUBLE_EQ(CpuMsPerFrame(c.start_ns, c.end_ns, c.frames), c.expected)
        << c.start_ns << ".." << c.end_ns << " over " << c.frames;
  }
}

TEST(ProcessCpuTimeNs, CountsTheWorkOfThisProcess) {
  const std::int64_t before = ProcessCpuTimeNs();
  volatile std::uint64_t sink = 0;
  for (std::uint64_t i = 0; i < 5000000; ++i) sink = sink + i;
  EXPECT_GT(ProcessCpuTimeNs(), before);
}

// The figures Google Benchmark writes as the mean, median, stddev and cv
// aggregates of a measurement's repetitions.
TEST(SpreadOf, AggregatesOfThePasses) {
  const struct {
    std::vector<double> values;
    Spread expected;
  } cases[] = {
      {{}, {0, 0, 0, 0}},
      {{4.0}, {4.0, 4.0, 0, 0}},                                           // one pass has no spread
      {{10.0, 10.0, 10.0}, {10.0, 10.0, 0, 0}},                            // steady
      {{12.0, 8.0}, {10.0, 10.0, std::sqrt(8.0), std::sqrt(8.0) / 10.0}},  // n - 1, even median
      {{2.0, 9.0, 4.0}, {5.0, 4.0, std::sqrt(13.0), std::sqrt(13.0) / 5.0}},
      {{-1.0, 1.0}, {0.0, 0.0, std::sqrt(2.0), 0.0}},  // no cv of a zero mean
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::PrintToString(c.values));
    const Spread spread = SpreadOf(c.values);
    EXPECT_DOUBLE_EQ(spread.mean, c.expected.mean);
    EXPECT_DOUBLE_EQ(spread.median, c.expected.median);
    EXPECT_DOUBLE_EQ(spread.stddev, c.expected.stddev);
    EXPECT_DOUBLE_EQ(spread.cv, c.expected.cv);
  }
}

}  // namespace
}  // namespace tarnwick
