// The one list of the emulated platform's fault points.
//
// Call sites name a point by its FaultPoint id, so a misspelt point cannot
// compile; tests and RKBENCH_EMU_FAULTS name it by its text, which is checked
// against this list so that a misspelt name is refused instead of silently
// never firing. Each part's README lists the same points with their effects.
#pragma once

#include <string>
#include <vector>

namespace rkemu {

enum class FaultPoint {
  kMppCreate,
  kMppInit,
  kMppControl,
  kMppCfgInit,
  kMppEncCfg,
  kMppDecCfg,
  kMppGroupGet,
  kMppGroupLimit,
  kMppBufferGet,
  kMppBufferWrite,
  kMppFrameInit,
  kMppPacketInit,
  kMppEncPutFrame,
  kMppEncGetPacket,
  kMppEncNoPacket,
  kMppEncPartition,
  kMppEncHeader,
  kMppEncHang,
  kMppEncLeak,
  kMppDecBufferFull,
  kMppDecPutPacket,
  kMppDecTimeout,
  kMppDecGetFrame,
  kMppDecDropFrame,
  kMppDecErrinfo,
  kMppDecDiscard,
  kMppDecNoPts,
  kMppDecNullBuffer,
  kMppDecHang,
  kMppDecLeak,
  kRknnInit,
  kRknnQuery,
  kRknnQueryInOutNum,
  kRknnQueryInputAttr,
  kRknnQueryOutputAttr,
  kRknnQueryPerfRun,
  kRknnPerfRunZero,
  kRknnQuerySdkVersion,
  kRknnInputsSet,
  kRknnRun,
  kRknnRunStall,
  kRknnRunHang,
  kRknnRunLeak,
  kRknnOutputsGet,
  kRknnOutputsRelease,
  kRknnDestroy,
  kRknnSetCoreMask,
  kRknnDupContext,
  kRgaImportFd,
  kRgaImportVa,
  kRgaRelease,
  kRgaWrap,
  kRgaImcheck,
  kRgaImprocess,
};

struct FaultPointInfo {
  FaultPoint point;
  const char* name;
  // An indexed point also answers to "<name>.<i>", which fires for index i only.
  bool indexed;
  const char* description;
  // A sized point answers only to "<name>.<KiB>": what it does, it does with
  // that many KiB.
  bool sized = false;
};

// Every point, in the order of FaultPoint.
const std::vector<FaultPointInfo>& AllFaultPoints();

const char* FaultPointName(FaultPoint point);

// True for a listed name, and for "<name>.<i>" of an indexed point or
// "<name>.<KiB>" of a sized one (never the bare name of a sized point: it
// says no size). Exact: case and spaces count.
bool IsKnownFaultPoint(const std::string& name);

// The listed names nearest to `name` (edit distance, ignoring case), best
// first; empty when none is near enough to be a likely typo.
std::vector<std::string> ClosestFaultPoints(const std::string& name);

}  // namespace rkemu
