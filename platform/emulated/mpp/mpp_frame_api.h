// Picture descriptors. A frame holds a reference on the buffer set into it.
#pragma once

#include "platform/emulated/mpp/mpp_types.h"

#ifdef __cplusplus
extern "C" {
#endif

// Describes a picture through an opaque handle: init makes the frame, setters fill in geometry,
// timing, flags and buffer, and deinit drops the caller's reference. Setters return nothing, so an
// invalid handle goes unreported.
MPP_RET mpp_frame_init(MppFrame* frame);
// Drops the caller's frame and nulls the handle.
MPP_RET mpp_frame_deinit(MppFrame* frame);

RK_U32 mpp_frame_get_width(const MppFrame frame);
void mpp_frame_set_width(MppFrame frame, RK_U32 width);
RK_U32 mpp_frame_get_height(const MppFrame frame);
void mpp_frame_set_height(MppFrame frame, RK_U32 height);
RK_U32 mpp_frame_get_hor_stride(const MppFrame frame);
void mpp_frame_set_hor_stride(MppFrame frame, RK_U32 hor_stride);
RK_U32 mpp_frame_get_ver_stride(const MppFrame frame);
void mpp_frame_set_ver_stride(MppFrame frame, RK_U32 ver_stride);
MppFrameFormat mpp_frame_get_fmt(const MppFrame frame);
void mpp_frame_set_fmt(MppFrame frame, MppFrameFormat fmt);
RK_S64 mpp_frame_get_pts(const MppFrame frame);
void mpp_frame_set_pts(MppFrame frame, RK_S64 pts);
// Returns the buffer without adding a reference; a caller that keeps it beyond the frame must take
// one.
MppBuffer mpp_frame_get_buffer(const MppFrame frame);
void mpp_frame_set_buffer(MppFrame frame, MppBuffer buffer);
// Starts from the buffer's size if it was 0 when the buffer was set; an explicit value is kept.
size_t mpp_frame_get_buf_size(const MppFrame frame);
void mpp_frame_set_buf_size(MppFrame frame, size_t buf_size);
RK_U32 mpp_frame_get_eos(const MppFrame frame);
void mpp_frame_set_eos(MppFrame frame, RK_U32 eos);
RK_U32 mpp_frame_get_errinfo(const MppFrame frame);
void mpp_frame_set_errinfo(MppFrame frame, RK_U32 errinfo);
RK_U32 mpp_frame_get_discard(const MppFrame frame);
void mpp_frame_set_discard(MppFrame frame, RK_U32 discard);
RK_U32 mpp_frame_get_info_change(const MppFrame frame);
void mpp_frame_set_info_change(MppFrame frame, RK_U32 info_change);
// The meta belongs to the frame and ends with it.
MppMeta mpp_frame_get_meta(const MppFrame frame);

#ifdef __cplusplus
}
#endif
