#include "system/clock_verdicts.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace boardstate {
namespace {

using Freq = std::optional<std::int64_t>;
using Governor = std::optional<std::string>;
constexpr std::nullopt_t kNone = std::nullopt;

CpuFreqPolicy Policy(std::string name, Governor governor, Freq cur, Freq max, Freq hw_max) {
  CpuFreqPolicy policy;
  policy.name = std::move(name);
  policy.governor = std::move(governor);
  policy.cur_khz = cur;
  policy.max_khz = max;
  policy.hw_max_khz = hw_max;
  return policy;
}

DevfreqDevice Device(std::string name, Governor governor, Freq cur, Freq max, Freq hw_max) {
  DevfreqDevice device;
  device.name = std::move(name);
  device.governor = std::move(governor);
  device.cur_hz = cur;
  device.max_hz = max;
  device.hw_max_hz = hw_max;
  return device;
}

ThermalZone Zone(std::string name, Governor type, Freq temp, Freq passive_trip) {
  ThermalZone zone;
  zone.name = std::move(name);
  zone.type = std::move(type);
  zone.temp_mc = temp;
  zone.passive_trip_mc = passive_trip;
  return zone;
}

SystemState Clocks(std::vector<CpuFreqPolicy> cpufreq, std::vector<DevfreqDevice> devfreq = {}) {
  SystemState state;
  state.cpufreq = std::move(cpufreq);
  state.devfreq = std::move(devfreq);
  return state;
}

const std::string kUnpinned = "Clocks not pinned at their maximum, figures may be low and vary: ";

TEST(UnpinnedClocksWarning, NamesEveryClockNotPinnedAtItsMaximum) {
  const struct {
    const char* what;
    SystemState start;
    std::optional<std::string> expected;
  } cases[] = {
      {"no devices at all", Clocks({}), kNone},
      {"performance at the hardware maximum",
       Clocks({Policy("policy0", "performance", 2208000, 2208000, 2208000)},
              {Device("dmc", "performance", 2112000000, 2112000000, 2112000000)}),
       kNone},
      {"userspace at the policy maximum, hardware maximum unknown",
       Clocks({Policy("policy0", "userspace", 2208000, 2208000, kNone)}), kNone},
      {"frequencies unreadable under a pinning governor",
       Clocks({Policy("policy0", "performance", kNone, kNone, kNone)},
              {Device("dmc", "userspace", kNone, 2112000000, kNone)}),
       kNone},
      {"userspace below its maximum",
       Clocks({Policy("policy0", "userspace", 1200000, 2208000, 2208000)}),
       kUnpinned + "cpufreq policy0 (governor userspace, 1200000 of 2208000 kHz)"},
      {"ondemand at its maximum",
       Clocks({Policy("policy0", "ondemand", 2208000, 2208000, 2208000)}),
       kUnpinned + "cpufreq policy0 (governor ondemand)"},
      {"performance below the hardware maximum, policy maximum lowered",
       Clocks({Policy("policy4", "performance", 1800000, 1800000, 2304000)}),
       kUnpinned + "cpufreq policy4 (governor performance, 1800000 of 2304000 kHz)"},
      {"devfreq falls back to its max_freq",
       Clocks({}, {Device("27700000.npu", "userspace", 600000000, 950000000, kNone)}),
       kUnpinned + "devfreq 27700000.npu (governor userspace, 600000000 of 950000000 Hz)"},
      {"governor unreadable", Clocks({Policy("policy0", kNone, 2208000, 2208000, 2208000)}),
       kUnpinned + "cpufreq policy0 (governor unknown)"},
      {"control characters shown as '?'",
       Clocks({}, {Device("np\nu", "on\x1b[31mdemand\x7f", kNone, kNone, kNone)}),
       kUnpinned + "devfreq np?u (governor on?[31mdemand?)"},
      {"only the unpinned ones, cpufreq first",
       Clocks({Policy("policy0", "schedutil", 1416000, 2208000, 2208000),
               Policy("policy4", "performance", 2304000, 2304000, 2304000)},
              {Device("27700000.npu", "rknpu_ondemand", kNone, 950000000, kNone),
               Device("dmc", "performance", 2112000000, 2112000000, 2112000000)}),
       kUnpinned + "cpufreq policy0 (governor schedutil, 1416000 of 2208000 kHz), "
                   "devfreq 27700000.npu (governor rknpu_ondemand)"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(UnpinnedClocksWarning(c.start), c.expected) << c.what;
  }
}

TEST(UnpinnedClocks, NameTheBoardsNodeThatPinsEachOne) {
  // The name as read, control characters and all: the node is a path, not a text.
  const SystemState start = Clocks({Policy("policy0", "performance", 2208000, 2208000, 2208000),
                                    Policy("policy4", "schedutil", 1800000, 2304000, 2304000)},
                                   {Device("np\nu", "rknpu_ondemand", kNone, kNone, kNone)});
  const std::vector<UnpinnedClock> clocks = UnpinnedClocks(start);
  ASSERT_EQ(clocks.size(), 2u);
  EXPECT_EQ(clocks[0].entry, "cpufreq policy4 (governor schedutil, 1800000 of 2304000 kHz)");
  EXPECT_EQ(clocks[0].governor_node, "/sys/devices/system/cpu/cpufreq/policy4/scaling_governor");
  EXPECT_EQ(clocks[1].entry, "devfreq np?u (governor rknpu_ondemand)");
  EXPECT_EQ(clocks[1].governor_node, "/sys/class/devfreq/np\nu/governor");
}

TEST(UnpinnedClocksWarning, CommittedBoardFixture) {
  const SystemState start = SystemReader(RKBENCH_SYSTEM_FIXTURE).ReadState();
  EXPECT_EQ(UnpinnedClocksWarning(start),
            kUnpinned +
                "cpufreq policy0 (governor schedutil, 1416000 of 2208000 kHz), "
                "devfreq 27700000.npu (governor rknpu_ondemand, 300000000 of 950000000 Hz), "
                "devfreq 27800000.gpu (governor simple_ondemand, 300000000 of 950000000 Hz), "
                "devfreq dmc (governor dmc_ondemand)");
  const std::vector<MeasurementSample> after = {
      {"encode/720p/h264", SystemReader(RKBENCH_SYSTEM_FIXTURE).ReadSample()}};
  EXPECT_EQ(ThrottlingWarning(start, after), kNone);
}

// A board with one clock of each kind under "performance", one of each
// under an ondemand governor, and three thermal zones.
SystemState ThrottleStart() {
  SystemState start;
  start.cpufreq = {Policy("policy0", "ondemand", 1416000, 2208000, 2208000),
                   Policy("policy4", "performance", 2304000, 2304000, 2304000),
                   Policy("policy6", "performance", kNone, 2304000, 2304000)};
  start.devfreq = {Device("27700000.npu", "performance", 950000000, 950000000, 950000000),
                   Device("dmc", "dmc_ondemand", 2112000000, 2112000000, 2112000000)};
  start.thermal = {Zone("thermal_zone0", "soc-thermal", 46000, 95000),
                   Zone("thermal_zone1", "bigcore-thermal", 47000, kNone),
                   Zone("thermal_zone4", kNone, 45000, 85000)};
  return start;
}

StateSample Cpu(const std::string& policy, Freq khz) { return {{{policy, khz}}, {}, {}}; }
StateSample Dev(const std::string& device, Freq hz) { return {{}, {{device, hz}}, {}}; }
StateSample Temp(const std::string& zone, Freq mc) { return {{}, {}, {{zone, mc}}}; }

const std::string kThrottled = "Figures may be throttled: ";

TEST(ThrottlingWarning, FlagsDropsUnderPerformanceAndZonesAtTheirTrip) {
  const struct {
    const char* what;
    StateSample sample;
    std::optional<std::string> expected;
  } cases[] = {
      {"drop under performance", Cpu("policy4", 1800000),
       kThrottled + "m (cpufreq policy4 at 1800000 kHz, 2304000 at the start)"},
      {"devfreq drop under performance", Dev("27700000.npu", 600000000),
       kThrottled + "m (devfreq 27700000.npu at 600000000 Hz, 950000000 at the start)"},
      {"unchanged under performance", Cpu("policy4", 2304000), kNone},
      {"drop under ondemand is the governor's choice", Cpu("policy0", 408000), kNone},
      {"devfreq drop under ondemand", Dev("dmc", 528000000), kNone},
      {"sampled frequency unreadable", Cpu("policy4", kNone), kNone},
      {"start frequency unreadable", Cpu("policy6", 408000), kNone},
      {"device unknown at the start", Cpu("policy8", 408000), kNone},
      {"temperature at the trip", Temp("thermal_zone0", 95000),
       kThrottled + "m (soc-thermal at 95.0 C, passive trip 95.0 C)"},
      {"temperature above the trip, shown truncated", Temp("thermal_zone0", 95999),
       kThrottled + "m (soc-thermal at 95.9 C, passive trip 95.0 C)"},
      {"temperature just below the trip", Temp("thermal_zone0", 94999), kNone},
      {"zone without a passive trip", Temp("thermal_zone1", 110000), kNone},
      {"zone named by its folder when its type is unknown", Temp("thermal_zone4", 85000),
       kThrottled + "m (thermal_zone4 at 85.0 C, passive trip 85.0 C)"},
      {"temperature unreadable", Temp("thermal_zone0", kNone), kNone},
  };
  const SystemState start = ThrottleStart();
  for (const auto& c : cases) {
    EXPECT_EQ(ThrottlingWarning(start, {{"m", c.sample}}), c.expected) << c.what;
  }
}

TEST(ThrottlingWarning, NamesEachMeasurementOnceInOrderWithAllItsReasons) {
  const SystemState start = ThrottleStart();
  StateSample hot_and_slow = Temp("thermal_zone0", 96000);
  hot_and_slow.cpufreq_khz = {{"policy0", 408000}, {"policy4", 1800000}};
  StateSample slower = Cpu("policy4", 1608000);
  slower.thermal_mc = {{"thermal_zone0", 96000}};
  const std::vector<MeasurementSample> after = {
      {"encode/720p/h264", Cpu("policy4", 2304000)},
      {"encode/4k/h265", Cpu("policy4", 1800000)},
      {"infer/yolov8m", hot_and_slow},
      {"encode/4k/h265", slower},
      {"encode/4k/h265", Cpu("policy4", 1800000)},
  };
  EXPECT_EQ(ThrottlingWarning(start, after),
            kThrottled +
                "encode/4k/h265 (cpufreq policy4 at 1800000 kHz, 2304000 at the start; "
                "cpufreq policy4 at 1608000 kHz, 2304000 at the start; "
                "soc-thermal at 96.0 C, passive trip 95.0 C), "
                "infer/yolov8m (cpufreq policy4 at 1800000 kHz, 2304000 at the start; "
                "soc-thermal at 96.0 C, passive trip 95.0 C)");
}

TEST(ThrottlingWarning, StaysOneLine) {
  SystemState start;
  start.thermal = {Zone("thermal_zone0", "soc\nthermal", 46000, -5000)};
  EXPECT_EQ(ThrottlingWarning(start, {{"infer/\r\nyolov8n", Temp("thermal_zone0", -4950)}}),
            kThrottled + "infer/??yolov8n (soc?thermal at -4.9 C, passive trip -5.0 C)");
  EXPECT_EQ(ThrottlingWarning(start, {}), kNone);
}

}  // namespace
}  // namespace boardstate
