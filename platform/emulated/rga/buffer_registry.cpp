#include "platform/emulated/rga/buffer_registry.h"

namespace rkemu::rga {

// Never destroyed: a program may exit while a thread it gave up on is still
// inside an operation.
BufferRegistry& BufferRegistry::Instance() {
  static BufferRegistry* const registry = new BufferRegistry;
  return *registry;
}

rga_buffer_handle_t BufferRegistry::Add(const RegisteredBuffer& buffer) {
  std::unique_lock<std::shared_mutex> lock(mutex_);
  // After the counter wraps, skip 0 and handles still alive.
  while (next_handle_ == 0 || buffers_.count(next_handle_) != 0) ++next_handle_;
  const rga_buffer_handle_t handle = next_handle_++;
  buffers_.emplace(handle, buffer);
  return handle;
}

bool BufferRegistry::Remove(rga_buffer_handle_t handle, RegisteredBuffer* removed) {
  std::unique_lock<std::shared_mutex> lock(mutex_);
  auto it = buffers_.find(handle);
  if (it == buffers_.end()) return false;
  *removed = it->second;
  buffers_.erase(it);
  return true;
}

const RegisteredBuffer* BufferRegistry::Reader::Find(rga_buffer_handle_t handle) const {
  auto it = buffers_.find(handle);
  return it == buffers_.end() ? nullptr : &it->second;
}

}  // namespace rkemu::rga
