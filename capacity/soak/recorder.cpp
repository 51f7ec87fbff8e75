/*
 * Cuts a running soak into intervals. Instance threads add finished frames to shared counters
 * under mutex_, while the harness's thread ticks, takes those counters at each boundary and
 * appends an interval to the run. Start must come before the first tick, and Finish after the
 * last, to close what remains. The same tick reports an instance that has gone quiet for too long.
 */
#include "capacity/soak/recorder.h"

#include <algorithm>
#include <cstdio>
#include <numeric>
#include <utility>

#include "runcore/statistics.h"

namespace tarnwick::capacity {
namespace {

// Room for the frames of a few seconds at any realistic rate, so that
// recording a frame allocates only in the soak's first intervals.
constexpr std::size_t kReservedLatencies = 4096;

double SecondsBetween(Clock::time_point from, Clock::time_point to) {
  return std::chrono::duration<double>(to - from).count();
}

std::string SecondsText(Clock::duration duration) {
  char text[32];
  std::snprintf(text, sizeof text, "%.1f s", std::chrono::duration<double>(duration).count());
  return text;
}

}  // namespace

// A negative instance count is raised to zero first, since the cast would turn it into an enormous
// vector size.
SoakRecorder::SoakRecorder(int instances, Clock::duration length, Clock::duration interval,
                           Clock::duration stall_limit, SoakSampler* sampler, SoakRun* run)
    : length_(length),
      interval_(interval),
      stall_limit_(stall_limit),
      sampler_(sampler),
      run_(run),
      last_finish_(static_cast<std::size_t>(std::max(instances, 0))) {
  latencies_us_.reserve(kReservedLatencies);
  spare_.reserve(kReservedLatencies);
}

void SoakRecorder::FrameDone(int instance, const FrameTimes& times, bool late) {
  // Frames outside the measurement are not counted, and they don't refresh last_finish_ either.
  if (!times.measured) return;
  std::lock_guard<std::mutex> lock(mutex_);
  ++items_;
  if (late) ++missed_;
  latencies_us_.push_back(LatencySampleUs(times.begin, times.end));
  last_finish_[static_cast<std::size_t>(instance)] = times.end;
}

void SoakRecorder::Start(Clock::time_point start) {
  start_ = interval_start_ = start;
  started_ = true;
}

// Counted from the start and not from the last close, so late ticks don't add up. With 10 s
// intervals and two closed, the next boundary is at 30 s even if the second closed at 20.2 s. The
// run's interval list must therefore be empty when the soak starts.
Clock::time_point SoakRecorder::NextBoundary() const {
  return start_ + interval_ * static_cast<std::int64_t>(run_->intervals.size() + 1);
}

std::string SoakRecorder::Tick(Clock::time_point now) {
  sampler_->SamplePower();
  // The last interval is Finish's: by its end the instances are closing.
  if (now >= NextBoundary() && now < start_ + length_) CloseInterval(now, true);
  return StalledInstance(now);
}

void SoakRecorder::Finish(Clock::time_point end) {
  if (!started_) return;
  // An end at or before the last close would record an interval without length, so none is added.
  if (end > interval_start_) CloseInterval(end, false);
}

// The callbacks capture this object, so the recorder must outlive the watch and stay where it is.
HarnessWatch SoakRecorder::Watch(Clock::duration period) {
  HarnessWatch watch;
  watch.period = period;
  watch.started = [this](Clock::time_point start) { Start(start); };
  watch.frame_done = [this](int instance, const FrameTimes& times, bool late) {
    FrameDone(instance, times, late);
  };
  watch.tick = [this](Clock::time_point now) { return Tick(now); };
  return watch;
}

void SoakRecorder::CloseInterval(Clock::time_point end, bool running) {
  SoakInterval interval;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    interval.items = items_;
    interval.missed = missed_;
    items_ = missed_ = 0;
    // spare_ is empty here, so the swap hands the instances a cleared buffer that keeps its
    // capacity. Only the swap and the counters need the lock; the statistics below run without
    // holding up any instance.
    spare_.swap(latencies_us_);
  }
  interval.index = static_cast<int>(run_->intervals.size()) + 1;
  interval.start_s = SecondsBetween(start_, interval_start_);
  interval.end_s = SecondsBetween(start_, end);
  interval.latency_sum_us = std::accumulate(spare_.begin(), spare_.end(), std::uint64_t{0});
  interval.mean_ms = MeanLatencyMs(spare_);
  interval.p95_ms = PercentileMs(spare_, 0.95);
  spare_.clear();
  sampler_->Fill(&interval);
  // Once the instances have closed, the program holds less than it did
  // under the load: that reading would hide a growth.
  if (!running) interval.rss_kb.reset();
  // Adding the interval is also what moves NextBoundary on by one step.
  run_->intervals.push_back(std::move(interval));
  // The next interval begins where this one really ended, so the intervals leave no gap: one
  // closed at 10.1 s is followed by one starting at 10.1 s.
  interval_start_ = end;
}

std::string SoakRecorder::StalledInstance(Clock::time_point now) const {
  std::lock_guard<std::mutex> lock(mutex_);
  for (std::size_t i = 0; i < last_finish_.size(); ++i) {
    // An instance without a finished frame still has a zero time, so its wait is counted from the
    // start of the soak.
    const Clock::time_point last = std::max(last_finish_[i], start_);
    if (now - last > stall_limit_) {
      return "Instance " + std::to_string(i + 1) + ": no frame finished for " +
             SecondsText(now - last);
    }
  }
  return "";
}

}  // namespace tarnwick::capacity
