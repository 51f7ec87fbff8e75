// DRM-like buffers and buffer groups. Each buffer is a memfd with a shared
// mapping, so its descriptor can be mapped by any other block.
#pragma once

#include "platform/emulated/mpp/mpp_types.h"

#ifdef __cplusplus
extern "C" {
#endif

// The vendor API reaches these through macros that pass the calling
// function's name; the emulation keeps it for its diagnostics.
MPP_RET mpp_buffer_group_get(MppBufferGroup* group, MppBufferType type, MppBufferMode mode,
                             const char* tag, const char* caller);
MPP_RET mpp_buffer_group_put(MppBufferGroup group);
// Releases the buffers nobody holds; held ones go when their last holder lets go.
MPP_RET mpp_buffer_group_clear(MppBufferGroup group);
// Every later buffer must be at most `size` bytes (0: no size limit) and the
// group holds at most `count` buffers (0 or less: no count limit).
MPP_RET mpp_buffer_group_limit_config(MppBufferGroup group, size_t size, RK_S32 count);

MPP_RET mpp_buffer_get_with_tag(MppBufferGroup group, MppBuffer* buffer, size_t size,
                                const char* tag, const char* caller);
MPP_RET mpp_buffer_put_with_caller(MppBuffer buffer, const char* caller);
MPP_RET mpp_buffer_inc_ref_with_caller(MppBuffer buffer, const char* caller);
MPP_RET mpp_buffer_write_with_caller(MppBuffer buffer, size_t offset, void* data, size_t size,
                                     const char* caller);
MPP_RET mpp_buffer_read_with_caller(MppBuffer buffer, size_t offset, void* data, size_t size,
                                    const char* caller);
void* mpp_buffer_get_ptr_with_caller(MppBuffer buffer, const char* caller);
int mpp_buffer_get_fd_with_caller(MppBuffer buffer, const char* caller);
size_t mpp_buffer_get_size_with_caller(MppBuffer buffer, const char* caller);

#ifdef __cplusplus
}
#endif

#define RKEMU_MPP_TAG NULL

#define mpp_buffer_group_get_internal(group, type, ...) \
  mpp_buffer_group_get(group, type, MPP_BUFFER_INTERNAL, RKEMU_MPP_TAG, __FUNCTION__)
#define mpp_buffer_group_get_external(group, type, ...) \
  mpp_buffer_group_get(group, type, MPP_BUFFER_EXTERNAL, RKEMU_MPP_TAG, __FUNCTION__)

#define mpp_buffer_get(group, buffer, size) \
  mpp_buffer_get_with_tag(group, buffer, size, RKEMU_MPP_TAG, __FUNCTION__)
#define mpp_buffer_put(buffer) mpp_buffer_put_with_caller(buffer, __FUNCTION__)
#define mpp_buffer_inc_ref(buffer) mpp_buffer_inc_ref_with_caller(buffer, __FUNCTION__)
#define mpp_buffer_write(buffer, offset, data, size) \
  mpp_buffer_write_with_caller(buffer, offset, data, size, __FUNCTION__)
#define mpp_buffer_read(buffer, offset, data, size) \
  mpp_buffer_read_with_caller(buffer, offset, data, size, __FUNCTION__)
#define mpp_buffer_get_ptr(buffer) mpp_buffer_get_ptr_with_caller(buffer, __FUNCTION__)
#define mpp_buffer_get_fd(buffer) mpp_buffer_get_fd_with_caller(buffer, __FUNCTION__)
#define mpp_buffer_get_size(buffer) mpp_buffer_get_size_with_caller(buffer, __FUNCTION__)
