// The text form of armed fault points, as RKBENCH_EMU_FAULTS gives it:
//
//   point[=mode][,point[=mode]...]
//   mode: "once" (default), "always", or N >= 1 in decimal digits that fit a
//         long (the Nth call fails)
//
// e.g. "mpp.enc.cfg=always,rknn.run=3". Every point must be one of the list in
// fault_points.h, written exactly (case and spaces count).
#pragma once

#include <string>
#include <vector>

namespace rkemu {

enum class FaultMode { kOnce, kNth, kAlways };

struct FaultSetting {
  std::string point;
  FaultMode mode = FaultMode::kOnce;
  long nth = 1;
};

// Parses `text` into `settings`. On a malformed entry or an unknown point,
// returns false, leaves `settings` empty and sets `error` to one line that
// names the entry (and, for an unknown point, the closest known points).
bool ParseFaultSettings(const std::string& text, std::vector<FaultSetting>* settings,
                        std::string* error);

// The message for an unknown point, e.g. "Unknown fault point 'rknn.rum' in
// RKBENCH_EMU_FAULTS; did you mean rknn.run?". `where` names the source.
std::string UnknownFaultPointMessage(const std::string& point, const std::string& where);

// Checks RKBENCH_EMU_FAULTS as the emulator will read it; true when it is
// unset, empty or valid.
bool CheckFaultEnvironment(std::string* error);

}  // namespace rkemu
