// Where the kernel keeps the clocks' nodes on the board: read from there
// (below the system root) and named in the advice that pins them.
#pragma once

namespace boardstate {
namespace internal {

inline constexpr char kCpuFreqFolder[] = "/sys/devices/system/cpu/cpufreq";
inline constexpr char kCpuFreqGovernor[] = "scaling_governor";
inline constexpr char kDevfreqFolder[] = "/sys/class/devfreq";
inline constexpr char kDevfreqGovernor[] = "governor";

}  // namespace internal
}  // namespace boardstate
