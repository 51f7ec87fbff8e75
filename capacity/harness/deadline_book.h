// The bookkeeping of one paced stream: when each frame was due, when its work
// started and finished, and whether it made its deadline. Frame i of a stream
// started at t0 is due at t0 + i/fps and must be finished before the next one
// is due; a frame that never started inside the measuring window counts as
// missed too. Pure arithmetic on time points, so tests drive it without a
// clock.
#pragma once

#include <chrono>
#include <cstdint>
#include <vector>

namespace tarnwick::capacity {

using Clock = std::chrono::steady_clock;

// What one instance did in its measuring window.
struct InstanceFigures {
  std::int64_t frames = 0;  // frames due in the window (processed or not)
  std::int64_t processed = 0;
  std::int64_t missed = 0;
  double fps = 0.0;
  std::vector<std::uint64_t> latencies_us;  // work time of each processed frame
};

class DeadlineBook {
 public:
  // `interval` zero: an unpaced instance, which has no deadlines. Without
  // `keep_latencies` the figures carry no latencies, so that a book open for
  // as long as a soak does not grow.
  DeadlineBook(Clock::duration interval, std::int64_t expected_frames, bool keep_latencies = true);

  bool IsLate(Clock::time_point due, Clock::time_point finish) const {
    return interval_.count() > 0 && finish > due + interval_;
  }
  void Record(Clock::time_point due, Clock::time_point start, Clock::time_point finish);
  // Frames that were due in the window but never started.
  void CountUnprocessed(std::int64_t frames);

  // The rate is over the nominal window when the instance kept up (so a
  // stream on time reads exactly the target rate) and over the real span
  // when it finished later; unpaced, over the span of the work alone.
  InstanceFigures Figures() const;
  // At most 1% of the frames due missed their deadline, and at least one ran.
  bool Sustained() const;

 private:
  Clock::duration interval_;
  bool keep_latencies_;
  InstanceFigures figures_;
  Clock::time_point first_due_{};
  Clock::time_point first_start_{};
  Clock::time_point last_finish_{};
};

}  // namespace tarnwick::capacity
