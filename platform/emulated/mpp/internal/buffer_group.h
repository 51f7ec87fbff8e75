// Bookkeeping shared by a buffer group and the buffers it made. A buffer keeps
// its group's state alive, so the handle can be put while buffers are held.
#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <string>

#include "platform/emulated/mpp/internal/objects.h"

namespace rkemu::mpp {

struct GroupState {
  std::mutex mutex;
  MppBufferType type = MPP_BUFFER_TYPE_DRM;
  MppBufferMode mode = MPP_BUFFER_INTERNAL;
  std::string caller;
  size_t limit_size = 0;  // 0: any size
  int limit_count = 0;    // 0: any count
  // Bumped by clear: buffers of an older generation are freed, not kept, when
  // their last holder lets go, and no longer count against the limit.
  uint64_t generation = 0;
  int live = 0;  // buffers of the current generation, held or kept unused
  bool open = true;
  std::deque<Buffer*> unused;
};

struct GroupHandle {
  const Magic magic = Magic::kGroup;
  std::shared_ptr<GroupState> state;
};

GroupHandle* AsGroup(void* handle);

// Gets a buffer of `size` bytes from the group; null when the limit forbids it
// or memory cannot be had. Does not consult fault points.
Buffer* TakeGroupBuffer(const std::shared_ptr<GroupState>& group, size_t size, const char* caller);
// True when TakeGroupBuffer could give a buffer of `size` bytes now.
bool GroupCanGive(const std::shared_ptr<GroupState>& group, size_t size);

}  // namespace rkemu::mpp
