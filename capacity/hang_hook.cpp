/*
 * Wraps a workload factory so that one chosen instance opens normally and then never returns from
 * its first step. The environment is read once, when the factory is wrapped.
 */
#include "capacity/hang_hook.h"

#include <chrono>
#include <cstdlib>
#include <thread>
#include <utility>

namespace tarnwick::capacity {
namespace {

class HangingWorkload : public Workload {
 public:
  explicit HangingWorkload(std::unique_ptr<Workload> inner) : inner_(std::move(inner)) {}
  bool Open(std::string* error) override { return inner_->Open(error); }
  [[noreturn]] bool Step(std::int64_t, std::string*) override {
    for (;;) std::this_thread::sleep_for(std::chrono::hours(1));
  }

 private:
  std::unique_ptr<Workload> inner_;
};

}  // namespace

WorkloadFactory WithHangHook(WorkloadFactory make) {
  const char* text = std::getenv("RKBENCH_CAPACITY_HANG_INSTANCE");
  // strtol yields 0 for text that does not start with a number, which leaves the factory
  // unwrapped.
  const long instance = text != nullptr ? std::strtol(text, nullptr, 10) : 0;
  if (instance <= 0) return make;
  return [make = std::move(make), instance](int index) -> std::unique_ptr<Workload> {
    std::unique_ptr<Workload> workload = make(index);
    // With the variable at 2, index 1 hangs and the others stay as made.
    if (index + 1 != instance) return workload;
    return std::make_unique<HangingWorkload>(std::move(workload));
  };
}

}  // namespace tarnwick::capacity
