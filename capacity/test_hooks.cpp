#include "capacity/test_hooks.h"

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <thread>
#include <utility>
#include <vector>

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

class LeakingWorkload : public Workload {
 public:
  LeakingWorkload(std::unique_ptr<Workload> inner, long kib)
      : inner_(std::move(inner)), bytes_(static_cast<std::size_t>(kib) * 1024) {}
  bool Open(std::string* error) override { return inner_->Open(error); }
  bool Step(std::int64_t frame, std::string* error) override {
    // Written, so that the pages are resident, and held until the instance
    // closes.
    leaked_.push_back(std::make_unique<char[]>(bytes_));
    std::memset(leaked_.back().get(), static_cast<int>(frame & 0x7f), bytes_);
    return inner_->Step(frame, error);
  }
  std::string FailureCause() const override { return inner_->FailureCause(); }

 private:
  std::unique_ptr<Workload> inner_;
  std::size_t bytes_;
  std::vector<std::unique_ptr<char[]>> leaked_;
};

long PositiveNumber(const char* name) {
  const char* text = std::getenv(name);
  const long value = text != nullptr ? std::strtol(text, nullptr, 10) : 0;
  return value > 0 ? value : 0;
}

}  // namespace

WorkloadFactory WithTestHooks(WorkloadFactory make) {
  const long hang_instance = PositiveNumber("RKBENCH_CAPACITY_HANG_INSTANCE");
  const long leak_kib = PositiveNumber("RKBENCH_CAPACITY_LEAK_KIB");
  if (hang_instance == 0 && leak_kib == 0) return make;
  return [make = std::move(make), hang_instance, leak_kib](int index) -> std::unique_ptr<Workload> {
    std::unique_ptr<Workload> workload = make(index);
    if (leak_kib > 0) workload = std::make_unique<LeakingWorkload>(std::move(workload), leak_kib);
    if (index + 1 == hang_instance) {
      workload = std::make_unique<HangingWorkload>(std::move(workload));
    }
    return workload;
  };
}

}  // namespace tarnwick::capacity
