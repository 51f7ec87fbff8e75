// Bound on how long the wrappers keep polling a codec that keeps answering
// "not yet" (buffer full, time-out, no packet). A wedged codec must fail the
// call instead of hanging the whole run.
#pragma once

#include <chrono>
#include <string>

namespace velkari {

// Time a run of consecutive not-yet answers may last before the call fails.
constexpr std::chrono::milliseconds kMaxBusyWait{3000};

// How a failure record says that a run of answers hit the bound.
inline std::string RepeatedlyForTheBound() {
  return "repeatedly for " + std::to_string(kMaxBusyWait.count()) + " ms";
}

// Tracks one run of consecutive not-yet answers; the clock starts at the first
// answer of the run, so slow but productive calls never count against it.
class BusyWaitBound {
 public:
  void Reset() { running_ = false; }

  // Call once per not-yet answer; true when the run has lasted too long.
  bool Exceeded() {
    const auto now = std::chrono::steady_clock::now();
    if (!running_) {
      running_ = true;
      first_ = now;
      return false;
    }
    return now - first_ >= kMaxBusyWait;
  }

 private:
  bool running_ = false;
  std::chrono::steady_clock::time_point first_{};
};

}  // namespace velkari
