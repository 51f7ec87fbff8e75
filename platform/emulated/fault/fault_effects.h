// What the hang and leak points do when they fire, as a stuck or leaking
// driver would.
#pragma once

#include <cstddef>
#include <memory>
#include <vector>

namespace rkemu {

// Blocks the calling thread for good, looking at no stop flag: only the
// caller's own time limits can end what waits on it.
[[noreturn]] void HangForGood();

// Memory a context leaked: written to, so that it is resident, and freed only
// with the context.
class LeakedMemory {
 public:
  void Keep(std::size_t kib);

 private:
  std::vector<std::unique_ptr<unsigned char[]>> blocks_;
};

}  // namespace rkemu
