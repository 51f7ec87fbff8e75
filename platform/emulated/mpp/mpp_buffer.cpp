// Buffers and buffer groups: each buffer is a close-on-exec memfd with a
// shared mapping; a group keeps released buffers for reuse until it is
// cleared or put.
#include <sys/mman.h>
#include <unistd.h>

#include <atomic>
#include <cstring>

#include "platform/emulated/fault/fault_injection.h"
#include "platform/emulated/mpp/internal/buffer_group.h"
#include "platform/emulated/mpp/internal/diagnostics.h"
#include "platform/emulated/mpp/mpp_buffer_api.h"

namespace rkemu::mpp {
namespace {

// Released buffers a group keeps for reuse; more go back to the system, so
// a stream of packets of ever-changing sizes cannot pile up memory.
constexpr size_t kMaxUnusedPerGroup = 8;

// Counts mapped buffers over all groups. It goes up only once a mapping has succeeded and down in
// UnmapBuffer, so idle buffers kept by a group are still counted.
std::atomic<long> g_live_buffers{0};

// Rounds up to whole pages: with 4096-byte pages, 5000 becomes 8192 and 4096 stays 4096. A size of
// 0 gives 0, so callers refuse it beforehand.
size_t PageRound(size_t size) {
  const size_t page = static_cast<size_t>(sysconf(_SC_PAGESIZE));
  return (size + page - 1) / page * page;
}

// Returns null if any system call fails, closing the descriptor if it was already open. The group
// and generation are left for TakeGroupBuffer to fill in.
Buffer* MapNewBuffer(size_t size) {
  const size_t capacity = PageRound(size);
  const int fd = memfd_create("rkemu-mpp-buffer", MFD_CLOEXEC);
  if (fd < 0) return nullptr;
  if (ftruncate(fd, static_cast<off_t>(capacity)) != 0) {
    close(fd);
    return nullptr;
  }
  void* data = mmap(nullptr, capacity, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
  if (data == MAP_FAILED) {
    close(fd);
    return nullptr;
  }
  auto* buffer = new Buffer;
  buffer->fd = fd;
  buffer->data = static_cast<uint8_t*>(data);
  // The requested size and the page-rounded capacity are kept apart: bounds checks use the first,
  // munmap and the reuse test use the second.
  buffer->size = size;
  buffer->capacity = capacity;
  g_live_buffers.fetch_add(1);
  return buffer;
}

void UnmapBuffer(Buffer* buffer) {
  munmap(buffer->data, buffer->capacity);
  close(buffer->fd);
  g_live_buffers.fetch_sub(1);
  delete buffer;
}

// Accepts a kept buffer that is large enough but at most about twice the request, so small
// requests do not tie up big mappings. A capacity of 8192 serves sizes 4096 to 8192; a request for
// 3000 is turned away.
bool Reusable(const Buffer& buffer, size_t size) {
  return buffer.capacity >= size && buffer.capacity / 2 <= size;
}

// Frees every kept buffer; the caller holds the group's lock.
void DropUnusedLocked(GroupState& group) {
  for (Buffer* buffer : group.unused) {
    // The live count covers the current generation alone, so a buffer from before a clear must not
    // lower it.
    if (buffer->generation == group.generation) --group.live;
    UnmapBuffer(buffer);
  }
  group.unused.clear();
}

}  // namespace

long LiveBufferCount() { return g_live_buffers.load(); }

GroupHandle* AsGroup(void* handle) {
  auto* group = static_cast<GroupHandle*>(handle);
  return group != nullptr && group->magic == Magic::kGroup ? group : nullptr;
}

Buffer* AsBuffer(void* handle) {
  auto* buffer = static_cast<Buffer*>(handle);
  return buffer != nullptr && buffer->magic == Magic::kBuffer ? buffer : nullptr;
}

// Makes the same checks as TakeGroupBuffer without taking anything. The lock ends on return, so
// another thread may change the answer before the caller acts on it, and a new mapping can still
// fail.
bool GroupCanGive(const std::shared_ptr<GroupState>& group, size_t size) {
  std::lock_guard<std::mutex> lock(group->mutex);
  if (!group->open || size == 0) return false;
  if (group->limit_size != 0 && size > group->limit_size) return false;
  if (group->limit_count <= 0 || group->live < group->limit_count) return true;
  // At the count limit one kept buffer of whatever size is enough, since TakeGroupBuffer can unmap
  // it to make room.
  return !group->unused.empty();
}

// Tries a fitting kept buffer first, then a new mapping, evicting a kept buffer if the count limit
// is reached. The caller owns one reference on the result and gives it back through ReleaseBuffer.
// Null means a closed group, a refused size, a reached limit or a failed mapping.
Buffer* TakeGroupBuffer(const std::shared_ptr<GroupState>& group, size_t size, const char* caller) {
  std::lock_guard<std::mutex> lock(group->mutex);
  if (!group->open || size == 0) return nullptr;
  if (group->limit_size != 0 && size > group->limit_size) return nullptr;
  for (auto it = group->unused.begin(); it != group->unused.end(); ++it) {
    Buffer* buffer = *it;
    if (!Reusable(*buffer, size)) continue;
    group->unused.erase(it);
    // A kept buffer has dropped to zero references, so the count restarts at one. The live count
    // stays as it is because kept buffers are already part of it.
    buffer->refs.store(1);
    buffer->size = size;
    buffer->caller = caller != nullptr ? caller : "";
    return buffer;
  }
  // With a limit of 4, 4 live and one of them kept but unsuitable, the kept one goes (live 3) and
  // the new one takes its place (live 4). If all 4 are held, the request fails.
  if (group->limit_count > 0 && group->live >= group->limit_count) {
    if (group->unused.empty()) return nullptr;
    // Make room by giving back a kept buffer of the wrong size.
    Buffer* victim = group->unused.front();
    group->unused.pop_front();
    --group->live;
    UnmapBuffer(victim);
  }
  Buffer* buffer = MapNewBuffer(size);
  if (buffer == nullptr) return nullptr;
  // This shared reference keeps the group state and its mutex alive for as long as the buffer
  // exists, even after the group handle is deleted.
  buffer->group = group;
  buffer->generation = group->generation;
  buffer->caller = caller != nullptr ? caller : "";
  // Counted only after the mapping succeeded, so a failed attempt uses up no place under the
  // limit.
  ++group->live;
  return buffer;
}

void RetainBuffer(Buffer* buffer) { buffer->refs.fetch_add(1); }

// fetch_sub returns the old value, so 1 marks the last holder. That holder either parks the buffer
// in its open group or unmaps it.
void ReleaseBuffer(Buffer* buffer) {
  if (buffer->refs.fetch_sub(1) != 1) return;
  // A local copy is needed because UnmapBuffer deletes the buffer along with its own reference.
  // Being declared before the lock, the copy outlives it, so the mutex still exists when it is
  // unlocked.
  std::shared_ptr<GroupState> group = buffer->group;
  if (!group) {
    UnmapBuffer(buffer);
    return;
  }
  std::lock_guard<std::mutex> lock(group->mutex);
  // A buffer handed out before a clear carries an older generation: it is not kept for reuse and
  // no longer counts as live.
  const bool current = buffer->generation == group->generation;
  if (group->open && current) {
    group->unused.push_back(buffer);
    // The newcomer is added first, so a ninth kept buffer pushes out the oldest and eight remain.
    if (group->unused.size() > kMaxUnusedPerGroup) {
      Buffer* oldest = group->unused.front();
      group->unused.pop_front();
      --group->live;
      UnmapBuffer(oldest);
    }
    return;
  }
  if (current) --group->live;
  buffer->group.reset();
  UnmapBuffer(buffer);
}

}  // namespace rkemu::mpp

using rkemu::ShouldFail;
using namespace rkemu::mpp;

extern "C" {

MPP_RET mpp_buffer_group_get(MppBufferGroup* group, MppBufferType type, MppBufferMode mode,
                             const char* tag, const char* caller) {
  (void)tag;
  // The output is cleared before the other checks, so a later failure leaves the caller with a
  // null handle.
  if (group == nullptr) return MPP_ERR_NULL_PTR;
  *group = nullptr;
  if (type != MPP_BUFFER_TYPE_DRM && type != MPP_BUFFER_TYPE_NORMAL) {
    Complain(caller, "mpp_buffer_group_get: unsupported buffer type");
    return MPP_ERR_VALUE;
  }
  if (mode != MPP_BUFFER_INTERNAL && mode != MPP_BUFFER_EXTERNAL) return MPP_ERR_VALUE;
  if (ShouldFail(rkemu::FaultPoint::kMppGroupGet)) return MPP_NOK;
  auto* handle = new GroupHandle;
  handle->state = std::make_shared<GroupState>();
  handle->state->type = type;
  handle->state->mode = mode;
  handle->state->caller = caller != nullptr ? caller : "";
  *group = handle;
  return MPP_OK;
}

// Closes the group and drops its idle buffers. Buffers still held stay usable and are unmapped by
// ReleaseBuffer, which finds the group closed.
MPP_RET mpp_buffer_group_put(MppBufferGroup group) {
  GroupHandle* handle = AsGroup(group);
  if (handle == nullptr) return MPP_ERR_NULL_PTR;
  {
    // The inner block releases the lock before the handle is deleted, since the handle may own the
    // last reference to the state that contains the mutex.
    std::lock_guard<std::mutex> lock(handle->state->mutex);
    handle->state->open = false;
    DropUnusedLocked(*handle->state);
  }
  delete handle;
  return MPP_OK;
}

MPP_RET mpp_buffer_group_clear(MppBufferGroup group) {
  GroupHandle* handle = AsGroup(group);
  if (handle == nullptr) return MPP_ERR_NULL_PTR;
  std::lock_guard<std::mutex> lock(handle->state->mutex);
  DropUnusedLocked(*handle->state);
  // Held buffers now belong to an older generation and leave the count. With a limit of 4 and 3
  // buffers still held, 4 new ones can be taken after a clear.
  ++handle->state->generation;
  handle->state->live = 0;
  return MPP_OK;
}

// Affects later requests and idle buffers; buffers in use are left alone even if they exceed the
// new limits. Lowering the count unmaps nothing by itself.
MPP_RET mpp_buffer_group_limit_config(MppBufferGroup group, size_t size, RK_S32 count) {
  GroupHandle* handle = AsGroup(group);
  if (handle == nullptr) return MPP_ERR_NULL_PTR;
  if (ShouldFail(rkemu::FaultPoint::kMppGroupLimit)) return MPP_NOK;
  std::lock_guard<std::mutex> lock(handle->state->mutex);
  handle->state->limit_size = size;
  handle->state->limit_count = count > 0 ? count : 0;
  // Kept buffers that the new size forbids are of no further use.
  for (auto it = handle->state->unused.begin(); it != handle->state->unused.end();) {
    // Compares the last requested size, not the capacity: a 5000-byte buffer on 8192 mapped bytes
    // survives a limit of 6000.
    if (size != 0 && (*it)->size > size) {
      --handle->state->live;
      UnmapBuffer(*it);
      it = handle->state->unused.erase(it);
    } else {
      ++it;
    }
  }
  return MPP_OK;
}

MPP_RET mpp_buffer_get_with_tag(MppBufferGroup group, MppBuffer* buffer, size_t size,
                                const char* tag, const char* caller) {
  (void)tag;
  if (buffer == nullptr) return MPP_ERR_NULL_PTR;
  *buffer = nullptr;
  GroupHandle* handle = AsGroup(group);
  if (handle == nullptr) {
    Complain(caller, "mpp_buffer_get: invalid group");
    return MPP_ERR_NULL_PTR;
  }
  // Checked here because TakeGroupBuffer answers null for size 0 as well, which would be reported
  // as a reached limit.
  if (size == 0) {
    Complain(caller, "mpp_buffer_get: size 0");
    return MPP_ERR_VALUE;
  }
  if (ShouldFail(rkemu::FaultPoint::kMppBufferGet)) return MPP_NOK;
  Buffer* made = TakeGroupBuffer(handle->state, size, caller);
  if (made == nullptr) {
    Complain(caller, "mpp_buffer_get: group limit reached or out of memory");
    return MPP_NOK;
  }
  *buffer = made;
  return MPP_OK;
}

MPP_RET mpp_buffer_put_with_caller(MppBuffer buffer, const char* caller) {
  Buffer* object = AsBuffer(buffer);
  if (object == nullptr) {
    Complain(caller, "mpp_buffer_put: invalid buffer");
    return MPP_ERR_NULL_PTR;
  }
  ReleaseBuffer(object);
  return MPP_OK;
}

MPP_RET mpp_buffer_inc_ref_with_caller(MppBuffer buffer, const char* caller) {
  Buffer* object = AsBuffer(buffer);
  if (object == nullptr) {
    Complain(caller, "mpp_buffer_inc_ref: invalid buffer");
    return MPP_ERR_NULL_PTR;
  }
  RetainBuffer(object);
  return MPP_OK;
}

MPP_RET mpp_buffer_write_with_caller(MppBuffer buffer, size_t offset, void* data, size_t size,
                                     const char* caller) {
  Buffer* object = AsBuffer(buffer);
  if (object == nullptr || (data == nullptr && size != 0)) return MPP_ERR_NULL_PTR;
  // Subtracting instead of adding keeps huge values from wrapping around. For a 100-byte buffer,
  // offset 90 with size 20 is refused because 20 exceeds the 10 bytes left.
  if (offset > object->size || size > object->size - offset) {
    Complain(caller, "mpp_buffer_write: beyond the end of the buffer");
    return MPP_ERR_VALUE;
  }
  if (ShouldFail(rkemu::FaultPoint::kMppBufferWrite)) return MPP_NOK;
  // A null source is accepted with size 0, and memcpy must not be given a null pointer even for
  // zero bytes.
  if (size != 0) std::memcpy(object->data + offset, data, size);
  return MPP_OK;
}

// Uses the same bounds as writing: the requested size counts, so the padding up to the page end
// cannot be read here.
MPP_RET mpp_buffer_read_with_caller(MppBuffer buffer, size_t offset, void* data, size_t size,
                                    const char* caller) {
  Buffer* object = AsBuffer(buffer);
  if (object == nullptr || (data == nullptr && size != 0)) return MPP_ERR_NULL_PTR;
  if (offset > object->size || size > object->size - offset) {
    Complain(caller, "mpp_buffer_read: beyond the end of the buffer");
    return MPP_ERR_VALUE;
  }
  if (size != 0) std::memcpy(data, object->data + offset, size);
  return MPP_OK;
}

// Adds no reference: the pointer is valid only while the caller or some other holder keeps the
// buffer.
void* mpp_buffer_get_ptr_with_caller(MppBuffer buffer, const char* caller) {
  Buffer* object = AsBuffer(buffer);
  if (object == nullptr) {
    Complain(caller, "mpp_buffer_get_ptr: invalid buffer");
    return nullptr;
  }
  return object->data;
}

// The descriptor stays the buffer's property and is closed when the buffer is unmapped. A caller
// that needs it longer must duplicate it.
int mpp_buffer_get_fd_with_caller(MppBuffer buffer, const char* caller) {
  Buffer* object = AsBuffer(buffer);
  if (object == nullptr) {
    Complain(caller, "mpp_buffer_get_fd: invalid buffer");
    return -1;
  }
  return object->fd;
}

// Gives the size of the latest request, such as 5000, even where 8192 bytes are mapped.
size_t mpp_buffer_get_size_with_caller(MppBuffer buffer, const char* caller) {
  Buffer* object = AsBuffer(buffer);
  if (object == nullptr) {
    Complain(caller, "mpp_buffer_get_size: invalid buffer");
    return 0;
  }
  return object->size;
}

}  // extern "C"
