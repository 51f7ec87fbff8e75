/*
 * Counts the frames of one stream as they finish and derives its rate and verdict from the counts.
 * Record and CountUnprocessed only add to the totals; Figures and Sustained can be asked at any
 * time and change nothing.
 */
#include "capacity/harness/deadline_book.h"

#include <algorithm>

#include "runcore/statistics.h"

namespace tarnwick::capacity {

DeadlineBook::DeadlineBook(Clock::duration interval, std::int64_t expected_frames,
                           bool keep_latencies)
    : interval_(interval), keep_latencies_(keep_latencies) {
  // Reserved up front so that recording a frame never allocates.
  if (keep_latencies_) {
    // A negative count would become a huge size_t, so it is raised to zero first.
    figures_.latencies_us.reserve(static_cast<size_t>(std::max<std::int64_t>(expected_frames, 0)));
  }
}

void DeadlineBook::Record(Clock::time_point due, Clock::time_point start,
                          Clock::time_point finish) {
  if (figures_.processed == 0) {
    first_due_ = due;
    first_start_ = start;
  }
  ++figures_.frames;
  ++figures_.processed;
  // A late frame is still processed: it counts in both totals and in the rate.
  if (IsLate(due, finish)) ++figures_.missed;
  last_finish_ = finish;
  if (keep_latencies_) figures_.latencies_us.push_back(LatencySampleUs(start, finish));
}

void DeadlineBook::CountUnprocessed(std::int64_t frames) {
  if (frames <= 0) return;
  figures_.frames += frames;
  figures_.missed += frames;
}

InstanceFigures DeadlineBook::Figures() const {
  InstanceFigures figures = figures_;
  if (figures.processed == 0) return figures;
  if (interval_.count() > 0) {
    // With a 40 ms interval, 75 frames span 3 s and give 25 fps; if the last one finishes at 3.2
    // s, the rate is 75 / 3.2, about 23.4.
    const Clock::time_point nominal_end = first_due_ + interval_ * figures.frames;
    figures.fps = WallClockRate(static_cast<std::uint64_t>(figures.processed), first_due_,
                                std::max(nominal_end, last_finish_));
  } else {
    figures.fps =
        WallClockRate(static_cast<std::uint64_t>(figures.processed), first_start_, last_finish_);
  }
  return figures;
}

bool DeadlineBook::Sustained() const {
  // In whole numbers, 1 miss in 100 frames passes and 1 in 99 does not, so a window of fewer than
  // 100 frames allows no miss.
  return figures_.processed > 0 && figures_.missed * 100 <= figures_.frames;
}

}  // namespace tarnwick::capacity
