// Named fault points of the emulated platform.
//
// Every emulated call that can fail on real hardware asks ShouldFail("point")
// once per call. A point can be armed to fail once (the next call), on the Nth
// call from now, or always. Tests arm points through this API; end-to-end runs
// of the binary arm them through the environment variable RKBENCH_EMU_FAULTS,
// read once, on the first query:
//
//   RKBENCH_EMU_FAULTS="point[=mode][,point[=mode]...]"
//   mode: "once" (default), "always", or a number N >= 1 (the Nth call fails)
//
// e.g. RKBENCH_EMU_FAULTS="mpp.enc.init=always,rknn.run=3".
#pragma once

#include <string>
#include <vector>

namespace rkemu {

enum class FaultMode { kOnce, kNth, kAlways };

// Arms `point`. For kNth, `nth` counts calls from now (1 = the next call).
void ArmFault(const std::string& point, FaultMode mode, long nth = 1);
void DisarmFault(const std::string& point);
// Disarms every point and forgets the environment (it is not read again).
void ClearFaults();

// Counts one call of `point`; true when this call must fail.
bool ShouldFail(const char* point);

// Number of times `point` has fired since it was armed last.
long FaultFireCount(const std::string& point);

// Parses the RKBENCH_EMU_FAULTS syntax and arms every entry. Returns false
// (arming nothing) and fills `error` when the text is malformed.
bool ArmFaultsFromSpec(const std::string& text, std::string* error);

// Names of the points currently armed, sorted.
std::vector<std::string> ArmedFaults();

// Arms a fault for the lifetime of a scope; tests use it so that a failing
// assertion cannot leak an armed point into the next test.
class ScopedFault {
 public:
  ScopedFault(std::string point, FaultMode mode, long nth = 1) : point_(std::move(point)) {
    ArmFault(point_, mode, nth);
  }
  ~ScopedFault() { DisarmFault(point_); }
  ScopedFault(const ScopedFault&) = delete;
  ScopedFault& operator=(const ScopedFault&) = delete;

 private:
  std::string point_;
};

}  // namespace rkemu
