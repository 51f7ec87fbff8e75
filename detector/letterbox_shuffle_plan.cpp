#include <algorithm>
#include <cstring>

#include "detector/internal/letterbox.h"

namespace osmerel {
namespace internal {
namespace {

constexpr int kWindowBytes = 16;
constexpr std::uint8_t kZero = 0x80;

ShuffleWindow EmptyWindow() {
  ShuffleWindow window;
  std::memset(window.mask, kZero, sizeof window.mask);
  return window;
}

// Windows of one block, greedily: each starts at the first sample not yet
// taken (moved left where it would end past `extent`) and takes every
// sample lying wholly inside it, so a monotonic map needs the fewest.
void BlockWindows(const int* columns, int count, int sample_bytes, int extent,
                  std::vector<ShuffleWindow>* windows) {
  bool taken[ShufflePlan::kBlock] = {};
  const auto first_byte = [&](int j) { return sample_bytes == 1 ? columns[j] : columns[j] & ~1; };
  for (int j = 0; j < count; ++j) {
    if (taken[j]) continue;
    ShuffleWindow window = EmptyWindow();
    window.offset = std::min(first_byte(j), extent - kWindowBytes);
    for (int k = j; k < count; ++k) {
      const int at = first_byte(k) - window.offset;
      if (taken[k] || at < 0 || at + sample_bytes > kWindowBytes) continue;
      const int lane = (k / 8) * 16 + (k % 8) * 2;
      window.mask[lane] = static_cast<std::uint8_t>(at);
      if (sample_bytes == 2) window.mask[lane + 1] = static_cast<std::uint8_t>(at + 1);
      taken[k] = true;
    }
    windows->push_back(window);
  }
}

// All blocks' windows, each block padded to the largest count.
int BuildWindows(const std::vector<int>& columns, int sample_bytes, int extent,
                 std::vector<ShuffleWindow>* windows) {
  const int count = static_cast<int>(columns.size());
  std::vector<std::vector<ShuffleWindow>> blocks;
  std::size_t widest = 0;
  for (int x = 0; x < count; x += ShufflePlan::kBlock) {
    blocks.emplace_back();
    BlockWindows(columns.data() + x, std::min(ShufflePlan::kBlock, count - x), sample_bytes, extent,
                 &blocks.back());
    widest = std::max(widest, blocks.back().size());
  }
  windows->clear();
  for (std::vector<ShuffleWindow>& block : blocks) {
    block.resize(widest, EmptyWindow());
    windows->insert(windows->end(), block.begin(), block.end());
  }
  return static_cast<int>(widest);
}

}  // namespace

void BuildShufflePlan(const std::vector<int>& columns, ShufflePlan* plan) {
  const int count = static_cast<int>(columns.size());
  const int last = columns.empty() ? -1 : *std::max_element(columns.begin(), columns.end());
  plan->block_count = (count + ShufflePlan::kBlock - 1) / ShufflePlan::kBlock;
  // The reference reads luma bytes up to `last` and chroma pairs up to
  // last's pair; windows must fit inside both.
  plan->usable = last + 1 >= kWindowBytes;
  if (!plan->usable) {
    plan->luma.clear();
    plan->chroma.clear();
    plan->luma_windows = plan->chroma_windows = 0;
    return;
  }
  plan->luma_windows = BuildWindows(columns, 1, last + 1, &plan->luma);
  plan->chroma_windows = BuildWindows(columns, 2, (last & ~1) + 2, &plan->chroma);
}

}  // namespace internal
}  // namespace osmerel
