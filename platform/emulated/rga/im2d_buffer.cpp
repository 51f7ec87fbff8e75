// Buffer import, release and description.
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "platform/emulated/fault/fault_injection.h"
#include "platform/emulated/rga/buffer_registry.h"
#include "platform/emulated/rga/format_info.h"
#include "platform/emulated/rga/im2d.h"

namespace {

using rkemu::rga::BufferRegistry;
using rkemu::rga::RegisteredBuffer;

// Size of what the descriptor refers to: a file's length, or for a dmabuf,
// which reports no length through fstat, the end it seeks to.
bool DescriptorSize(int fd, uint64_t* size) {
  struct stat st;
  if (fstat(fd, &st) != 0) return false;
  if (S_ISREG(st.st_mode)) {
    *size = static_cast<uint64_t>(st.st_size);
    return true;
  }
  const off_t end = lseek(fd, 0, SEEK_END);
  if (end < 0) return false;
  *size = static_cast<uint64_t>(end);
  return true;
}

// Shared so that the writes of an operation reach whoever else maps the
// descriptor; read-only when the descriptor was opened read-only.
bool MapDescriptor(int fd, size_t length, RegisteredBuffer* buffer) {
  void* address = mmap(nullptr, length, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
  buffer->writable = address != MAP_FAILED;
  if (address == MAP_FAILED && errno == EACCES) {
    address = mmap(nullptr, length, PROT_READ, MAP_SHARED, fd, 0);
  }
  if (address == MAP_FAILED) return false;
  buffer->data = static_cast<uint8_t*>(address);
  buffer->size = length;
  buffer->owns_mapping = true;
  return true;
}

}  // namespace

extern "C" {

rga_buffer_handle_t importbuffer_fd(int fd, int width, int height, int format) {
  if (rkemu::ShouldFail(rkemu::FaultPoint::kRgaImportFd)) return 0;
  if (fd < 0) return 0;
  const uint64_t needed = rkemu::rga::ImageBytes(format, width, height);
  uint64_t available = 0;
  if (needed == 0 || !DescriptorSize(fd, &available) || available < needed) return 0;
  RegisteredBuffer buffer;
  if (!MapDescriptor(fd, static_cast<size_t>(needed), &buffer)) return 0;
  return BufferRegistry::Instance().Add(buffer);
}

rga_buffer_handle_t importbuffer_virtualaddr(void* va, int width, int height, int format) {
  if (rkemu::ShouldFail(rkemu::FaultPoint::kRgaImportVa)) return 0;
  if (va == nullptr) return 0;
  const uint64_t needed = rkemu::rga::ImageBytes(format, width, height);
  if (needed == 0) return 0;
  RegisteredBuffer buffer;
  buffer.data = static_cast<uint8_t*>(va);
  buffer.size = static_cast<size_t>(needed);
  buffer.writable = true;
  return BufferRegistry::Instance().Add(buffer);
}

IM_STATUS releasebuffer_handle(rga_buffer_handle_t handle) {
  // A failed release keeps the handle registered, so that it can be retried.
  if (rkemu::ShouldFail(rkemu::FaultPoint::kRgaRelease)) return IM_STATUS_FAILED;
  RegisteredBuffer removed;
  if (!BufferRegistry::Instance().Remove(handle, &removed)) return IM_STATUS_INVALID_PARAM;
  if (removed.owns_mapping) munmap(removed.data, removed.size);
  return IM_STATUS_SUCCESS;
}

rga_buffer_t wrapbuffer_handle(rga_buffer_handle_t handle, int width, int height, int format,
                               int wstride, int hstride) {
  rga_buffer_t buffer{};
  // A failed description carries no handle, so any operation on it is refused.
  buffer.handle = rkemu::ShouldFail(rkemu::FaultPoint::kRgaWrap) ? 0 : handle;
  buffer.width = width;
  buffer.height = height;
  buffer.format = format;
  buffer.wstride = wstride == 0 ? width : wstride;
  buffer.hstride = hstride == 0 ? height : hstride;
  return buffer;
}

}  // extern "C"
