// Memory against what a run allocates. The figures come from the codec
// wrappers' own allocations (media/), not from a run on this machine:
//
//   one NV12 frame of W x H (media/buffer_sizes.h): align64(H) * align64(W) *
//     3/2 bytes (8k: 4352 * 7680 * 1.5 = 50,135,040 bytes, 47.8 MiB)
//   encoder (media/mpp_encoder.cpp Open): a frame buffer and a packet buffer of
//     that size, plus a small motion buffer (8k: 0.5 MiB) -> 2 frames
//   decoder (media/mpp_decode_loop.cpp): an external group limited to
//     kMaxDecoderFrameBuffers = 12 frame buffers, which a stream with a deep
//     reference list fills -> up to 12 frames (8k: 574 MiB)
//
// Phases run one after another, so the DMA need of a resolution is the
// decoder's 12 frames. The process needs those mapped plus the encoder's 2, the
// CPU-side test picture and stream (about 2 frames more: 16 frames, 8k: 765
// MiB) and a fixed 128 MiB for the NPU runtime, the largest model and the
// program. For comparison, the emulated build's peak RSS (/usr/bin/time -v,
// 1 warm-up and 3 measured frames each): 1.65 GB for every resolution and
// model, 1.63 GB for 8k alone, 0.44 GB for 4k alone; most of it is the
// software encoders' own buffers, which the board's hardware does not need,
// and the 8k phase sets the peak of the default run.
#include <cstdint>
#include <string>

#include "doctor/checks.h"
#include "media/buffer_sizes.h"
#include "runcore/catalogue.h"

namespace rkdoctor {
namespace {

constexpr std::int64_t kMiB = 1024 * 1024;
constexpr std::int64_t kProcessFrames = 16;
constexpr std::int64_t kFixedBytes = 128 * kMiB;

std::int64_t FrameBytes(const tarnwick::ResolutionProfile& resolution) {
  return velkari::Nv12FrameBufferBytes(resolution.width, resolution.height);
}

std::string MiB(std::int64_t bytes) { return std::to_string((bytes + kMiB - 1) / kMiB) + " MiB"; }

// The resolutions whose need exceeds `available_bytes`, as "4k, 8k".
template <typename Need>
std::string ResolutionsAbove(std::int64_t available_bytes, Need need) {
  std::string names;
  for (const tarnwick::ResolutionProfile& resolution : tarnwick::Resolutions()) {
    if (need(resolution) > available_bytes) names += (names.empty() ? "" : ", ") + resolution.name;
  }
  return names;
}

std::int64_t ProcessNeed(const tarnwick::ResolutionProfile& resolution) {
  return kProcessFrames * FrameBytes(resolution) + kFixedBytes;
}

std::int64_t DmaNeed(const tarnwick::ResolutionProfile& resolution) {
  return velkari::kMaxDecoderFrameBuffers * FrameBytes(resolution);
}

std::int64_t Largest(std::int64_t (*need)(const tarnwick::ResolutionProfile&)) {
  std::int64_t largest = 0;
  for (const tarnwick::ResolutionProfile& resolution : tarnwick::Resolutions())
    largest = std::max(largest, need(resolution));
  return largest;
}

CheckResult AvailableCheck(const boardstate::MemoryInfo& memory) {
  const char* const id = "memory_available";
  const char* const title = "Available memory";
  if (!memory.available_kb) {
    return {id, Status::kWarn, title, "MemAvailable unknown (/proc/meminfo)",
            "check 'free -m' before a run"};
  }
  const std::int64_t available = *memory.available_kb * 1024;
  const std::int64_t need = Largest(ProcessNeed);
  const std::string finding =
      MiB(available) + " available, the default run needs about " + MiB(need);
  const std::string short_of = ResolutionsAbove(available, ProcessNeed);
  if (short_of.empty()) return {id, Status::kOk, title, finding, ""};
  return {id, Status::kWarn, title, finding + "; likely to fail: " + short_of,
          "stop other programs, or leave these out with --resolutions"};
}

CheckResult CmaCheck(const boardstate::MemoryInfo& memory) {
  const char* const id = "cma";
  const char* const title = "Contiguous memory (CMA)";
  if (!memory.cma_total_kb) {
    return {id, Status::kOk, title, "no CMA area: DMA buffers come from system memory", ""};
  }
  const std::int64_t free_bytes = memory.cma_free_kb.value_or(0) * 1024;
  const std::string finding = MiB(free_bytes) + " free of " + MiB(*memory.cma_total_kb * 1024) +
                              ", an 8k decode takes up to " + MiB(Largest(DmaNeed));
  const std::string short_of = ResolutionsAbove(free_bytes, DmaNeed);
  if (short_of.empty()) return {id, Status::kOk, title, finding, ""};
  return {id, Status::kWarn, title,
          finding + "; likely to fail where buffers come from CMA: " + short_of,
          std::string("enlarge the CMA area (e.g. cma=1G on the kernel command line) (") +
              kBoardSetup + ")"};
}

}  // namespace

std::vector<CheckResult> MemoryChecks(const boardstate::MemoryInfo& memory) {
  return {AvailableCheck(memory), CmaCheck(memory)};
}

}  // namespace rkdoctor
