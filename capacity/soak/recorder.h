// Turns a running soak into intervals: every instance tells it of each frame
// it finished, and the harness's thread ticks it, closing an interval at each
// boundary with the board's readings of that moment. It also notices an
// instance that stopped finishing frames, so that a hung call ends the soak
// instead of stretching it.
#pragma once

#include <chrono>
#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

#include "capacity/soak/sampler.h"
#include "capacity/soak_run.h"

namespace tarnwick::capacity {

class SoakRecorder {
 public:
  // `length`: the soak's measuring time; `stall_limit`: how long an instance
  // may go without finishing a frame.
  SoakRecorder(int instances, Clock::duration length, Clock::duration interval,
               Clock::duration stall_limit, SoakSampler* sampler, SoakRun* run);

  // Before any instance runs: when frame 0 is due.
  void Start(Clock::time_point start);
  // On an instance's thread, after the frame's timed call.
  void FrameDone(int instance, const FrameTimes& times, bool late);
  // On the harness's thread: samples power, closes the interval when its end
  // has come, and returns an error when an instance has stalled.
  std::string Tick(Clock::time_point now);
  // After the instances are gone: closes the last, possibly shorter,
  // interval, without the program's resident size.
  void Finish(Clock::time_point end);

  // When frame 0 was due.
  Clock::time_point start() const { return start_; }

  // The harness watch that drives this recorder every `period`.
  HarnessWatch Watch(Clock::duration period);

 private:
  // The end of the interval being recorded, on a fixed grid from the start.
  Clock::time_point NextBoundary() const;
  void CloseInterval(Clock::time_point end, bool running);
  std::string StalledInstance(Clock::time_point now) const;

  const Clock::duration length_;
  const Clock::duration interval_;
  const Clock::duration stall_limit_;
  SoakSampler* sampler_;
  SoakRun* run_;
  Clock::time_point start_{};
  Clock::time_point interval_start_{};
  bool started_ = false;

  mutable std::mutex mutex_;  // guards what the instances write
  std::int64_t items_ = 0;
  std::int64_t missed_ = 0;
  std::vector<std::uint64_t> latencies_us_;
  std::vector<Clock::time_point> last_finish_;  // per instance; zero before its first frame
  std::vector<std::uint64_t> spare_;            // swapped with latencies_us_ at each close
};

}  // namespace tarnwick::capacity
