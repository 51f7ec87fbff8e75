// Named fault points of the emulated platform.
//
// Every emulated call that can fail on real hardware asks ShouldFail(point)
// once per call; the points are listed once, in fault_points.h. A point can be
// armed to fail once (the next call), on the Nth call from now, or always.
// Tests arm points through this API; end-to-end runs of the binary arm them
// through the environment variable RKBENCH_EMU_FAULTS (syntax in
// fault_settings.h), read once, on the first query, e.g.
//
//   RKBENCH_EMU_FAULTS="mpp.enc.cfg=always,rknn.run=3"
//
// A name that is not in the list is refused, never armed: it would not fire.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

#include "platform/emulated/fault/fault_points.h"
#include "platform/emulated/fault/fault_settings.h"

namespace rkemu {

// Arms `point`. For kNth, `nth` counts calls from now (1 = the next call).
// Returns false, arming nothing, when `point` is not a known fault point.
[[nodiscard]] bool ArmFault(const std::string& point, FaultMode mode, long nth = 1);
void DisarmFault(const std::string& point);
// Disarms every point and forgets the environment (it is not read again).
void ClearFaults();

// Counts one call of `point`; true when this call must fail.
bool ShouldFail(FaultPoint point);
// For an indexed point: counts one call of `point` and one of "<point>.<index>",
// and is true when either fires.
bool ShouldFail(FaultPoint point, unsigned index);

// For a sized point: counts one call of every armed "<point>.<KiB>", and
// gives the KiB of those that fire, summed; 0 when none does.
std::size_t FiredKibibytes(FaultPoint point);

// Number of times `point` has fired since it was armed last.
long FaultFireCount(const std::string& point);

// Parses `text` as RKBENCH_EMU_FAULTS would be and arms every entry. Returns
// false (arming nothing) and fills `error` when the text is malformed or
// names an unknown point.
bool ArmFaultSettings(const std::string& text, std::string* error);

// Names of the points currently armed, sorted.
std::vector<std::string> ArmedFaults();

// Arms a fault for the lifetime of a scope; tests use it so that a failing
// assertion cannot leak an armed point into the next test. An unknown point
// aborts with a message naming it: a test with a misspelt point would
// otherwise pass without ever injecting anything.
class ScopedFault {
 public:
  ScopedFault(std::string point, FaultMode mode, long nth = 1);
  ~ScopedFault() { DisarmFault(point_); }
  ScopedFault(const ScopedFault&) = delete;
  ScopedFault& operator=(const ScopedFault&) = delete;

 private:
  std::string point_;
};

}  // namespace rkemu
