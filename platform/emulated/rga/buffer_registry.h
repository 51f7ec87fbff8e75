// The process-wide table of imported buffers, keyed by handle.
//
// Operations hold a shared lock for as long as they touch buffer memory, and
// imports and releases take it exclusively, so a release cannot unmap memory
// that an operation on another thread is still reading or writing.
#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <mutex>
#include <shared_mutex>

#include "platform/emulated/rga/im2d.h"

namespace rkemu::rga {

struct RegisteredBuffer {
  uint8_t* data = nullptr;
  size_t size = 0;
  bool writable = false;
  // True when the import mapped a descriptor: release must unmap it.
  bool owns_mapping = false;
};

class BufferRegistry {
 public:
  static BufferRegistry& Instance();

  // Returns a handle unused by any live buffer, never 0.
  rga_buffer_handle_t Add(const RegisteredBuffer& buffer);
  // False for an unknown handle; otherwise fills `removed`.
  bool Remove(rga_buffer_handle_t handle, RegisteredBuffer* removed);

  class Reader {
   public:
    explicit Reader(const BufferRegistry& registry)
        : lock_(registry.mutex_), buffers_(registry.buffers_) {}
    // Null for an unknown handle.
    const RegisteredBuffer* Find(rga_buffer_handle_t handle) const;

   private:
    std::shared_lock<std::shared_mutex> lock_;
    const std::map<rga_buffer_handle_t, RegisteredBuffer>& buffers_;
  };
  Reader Read() const { return Reader(*this); }

 private:
  mutable std::shared_mutex mutex_;
  std::map<rga_buffer_handle_t, RegisteredBuffer> buffers_;
  rga_buffer_handle_t next_handle_ = 1;
};

}  // namespace rkemu::rga
